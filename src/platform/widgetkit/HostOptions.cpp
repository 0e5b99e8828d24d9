/*
 * Turns the widget host's command line into HostOptions and builds its help text. parse walks argv
 * from index 1 and takes each option's value through a lambda that advances the index. It throws
 * UsageError at the first bad, unknown or valueless option, and a later repeat of an option
 * overwrites an earlier one. The --press and --once pairing is checked only after the loop, so the
 * two may come in either order. usage and the --press error both use joined() to list the button
 * names.
 */
#include "platform/widgetkit/HostOptions.hpp"

#include <charconv>
#include <cmath>

namespace platform::widgetkit {
namespace {

// Puts "|" between names: {"a","b"} gives "a|b", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : "|") + n;
  return out;
}

}  // namespace

HostOptions HostOptions::parse(int argc, const char* const* argv, const std::vector<std::string>& buttonNames) {
  HostOptions o;
  // Advances i past the value so the loop does not read it again as an option; an option in last
  // place has no value and throws.
  auto value = [&](int& i, const std::string& option) -> std::string {
    if (i + 1 >= argc) throw UsageError(option + " needs a value");
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--family") {
      const std::string v = value(i, arg);
      const auto f = familyFromShortName(v);
      if (!f) throw UsageError("--family must be small, medium or large, not \"" + v + "\"");
      o.family = *f;
    } else if (arg == "--scale") {
      const std::string v = value(i, arg);
      double s = 0;
      // from_chars must consume the whole string: "2x" parses 2 but leaves end short and is
      // refused, and "inf" or "nan" parse but fail isfinite. Both bounds are inclusive, so 0.5 and
      // 8 pass.
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), s);
      if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(s) || s < 0.5 || s > 8)
        throw UsageError("--scale must be a number from 0.5 to 8, not \"" + v + "\"");
      o.scale = s;
    } else if (arg == "--output") {
      const std::string v = value(i, arg);
      if (v.empty()) throw UsageError("--output needs a directory");
      o.output = std::filesystem::path(v);
    } else if (arg == "--once") {
      o.once = true;
    } else if (arg == "--press") {
      const std::string v = value(i, arg);
      // A linear search for an exact match. The stored index is the name's position in
      // buttonNames, the first one when names repeat; a name that does not match leaves index
      // equal to the size.
      std::size_t index = 0;
      while (index < buttonNames.size() && buttonNames[index] != v) ++index;
      if (index == buttonNames.size()) throw UsageError("--press must be " + joined(buttonNames) + ", not \"" + v + "\"");
      o.pressButton = index;
    } else if (arg == "--describe") {
      o.describe = true;
    } else if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else {
      throw UsageError("unknown option \"" + arg + "\" (see --help)");
    }
  }
  if (o.pressButton && !o.once) throw UsageError("--press goes with --once");
  return o;
}

std::string HostOptions::usage(const std::string& program, const std::vector<std::string>& buttonNames) {
  return "Usage: " + program + " [options]\n"
         "Shows the widget in a window when a display is present, otherwise writes it as PNG files.\n"
         "\n"
         "  --family small|medium|large  widget size (default medium)\n"
         "  --scale N                    pixels per point (default: the display's scale in a window,\n"
         "                               2 in files)\n"
         "  --output DIR                 write <family>.png into DIR instead of opening a window\n"
         "                               (without a display the default is ./out)\n"
         "  --once                       stop after the first timeline has been rendered\n"
         "  --press " + joined(buttonNames) + "        with --once: press that button of the shown entry;\n"
         "                               the exit status tells whether its action succeeded\n"
         "  --describe                   print the widget's registration as JSON and exit\n"
         "  --help                       show this text\n"
         "\n"
         "Environment: LUMORA_BUNDLE_PATH, LUMORA_BASE_URL, LUMORA_ANON_KEY, LUMORA_LOG_LEVEL (debug|info|error),\n"
         "LUMORA_LOG_PRIVATE=1, LUMORA_CONNECT_TO (HOST:PORT:ADDR:PORT,...), LUMORA_CA_FILE, XDG_CONFIG_HOME.\n"
         "Exit status: 0 success, 1 a pressed button's action failed (or was interrupted) or the process could\n"
         "not go on (e.g. no thread could be started), 2 bad option or setting, 130/143 a --once run\n"
         "interrupted by SIGINT/SIGTERM before it was done.\n";
}

}  // namespace platform::widgetkit
