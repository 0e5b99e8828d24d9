// lumora-render-entry: renders an entry with the widget's entry view in every size, for checking the look.
//
//   lumora-render-entry <kind> [--image FILE] [--id N] [--text TEXT] [--out DIR]
//
// Kinds: preview (the preview entry), backend (--image and --id), offline (--image), error (--text, by
// default "No offline images available"), undecodable (bytes that are no image; with --id the bar shows).
// Writes DIR/<kind>-<small|medium|large>.png at scale 2 (DIR defaults to "out").

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/widgetkit/WidgetDrawing.hpp"
#include "platform/widgetkit/WidgetFamily.hpp"
#include "widget/LumoraEntry.hpp"
#include "widget/LumoraWidgetEntryView.hpp"

namespace {

namespace fs = std::filesystem;
using lumora::LumoraEntry;

// Renders one widget entry to PNG files for every widget family. The command line is parsed into
// Options, and the requirements of the chosen kind are checked. For backend and offline the image
// file is read first, then an entry is built and laid out, and the entry view is drawn once per
// family. Each written path is printed to standard output. Drawing happens at twice the point
// size.
constexpr double kScale = 2;

// Only the backend and offline kinds require image and id, and undecodable optionally uses id;
// other kinds ignore them.
struct Options {
  std::string kind;
  std::optional<fs::path> image;
  std::optional<std::int64_t> id;
  std::string text = "No offline images available";
  fs::path out = "out";
};

// Returns exit code 2 so callers can return it directly; an empty problem prints only the usage
// text.
int usage(std::string_view problem) {
  if (!problem.empty()) std::cerr << "lumora-render-entry: " << problem << "\n";
  std::cerr
      << "usage: lumora-render-entry <preview|backend|offline|error|undecodable> [--image FILE] [--id N]\n"
         "                           [--text TEXT] [--out DIR]\n";
  return 2;
}

// The whole text must parse: "12x" stops at 'x' so end differs and it is rejected, a leading '+'
// is refused by from_chars, and values beyond 64 bits give result_out_of_range.
std::optional<std::int64_t> parseId(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Stamps the entry with the current time and leaves both unnamed optional slots empty.
LumoraEntry makeEntry(std::optional<std::int64_t> id, std::optional<platform::Data> data,
                      std::optional<std::string> error, bool offline) {
  return LumoraEntry{platform::now(),  id,           std::nullopt, std::move(data),
                     std::move(error), std::nullopt, offline};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("");
  Options options;
  options.kind = argv[1];
  // Every option consumes the following argument as its value, so a trailing option without one
  // fails; a repeated option keeps the last value.
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) return usage(std::string(option) + " needs a value");
    const char* value = argv[++i];
    if (option == "--image") {
      options.image = value;
    } else if (option == "--id") {
      // The assignment stores the parse result even when it fails, and the empty result triggers
      // the usage exit.
      if (!(options.id = parseId(value))) return usage("--id takes a signed 64-bit decimal number");
    } else if (option == "--text") {
      options.text = value;
    } else if (option == "--out") {
      options.out = value;
    } else {
      return usage("unknown option " + std::string(option));
    }
  }

  std::optional<platform::Data> bytes;
  // The offline kind accepts --id but never passes it on, and no kind other than backend or
  // offline reads --image.
  if (options.kind == "backend" || options.kind == "offline") {
    if (!options.image) return usage(options.kind + " needs --image");
    if (options.kind == "backend" && !options.id) return usage("backend needs --id");
    bytes = platform::readFile(*options.image);
    if (!bytes) {
      std::cerr << "lumora-render-entry: cannot read " << options.image->string() << "\n";
      return 1;
    }
  }

  LumoraEntry entry = LumoraEntry::staticWidgetPreview();
  if (options.kind == "backend") {
    entry = makeEntry(options.id, bytes, std::nullopt, false);
  } else if (options.kind == "offline") {
    entry = makeEntry(std::nullopt, bytes, std::nullopt, true);
  } else if (options.kind == "error") {
    entry = makeEntry(std::nullopt, std::nullopt, options.text, false);
  } else if (options.kind == "undecodable") {
    // Fixed text bytes that no decoder accepts, so the view takes its undecodable path.
    entry = makeEntry(options.id, platform::Data(std::string_view("these bytes are no image")), std::nullopt,
                      false);
  } else if (options.kind != "preview") {
    return usage("unknown kind " + options.kind);
  }

  // Failures from creating the directory or drawing end with exit code 1 instead of escaping main.
  try {
    fs::create_directories(options.out);
    const lumora::LumoraWidgetEntryView view(entry);
    // Writes one file per family, named with the family's short name, e.g. out/error-small.png.
    for (const auto family : platform::widgetkit::kAllFamilies) {
      const fs::path file =
          options.out / (options.kind + "-" + std::string(platform::widgetkit::shortName(family)) + ".png");
      // As the host draws it: inside the content margins, in the widget's rounded shape.
      platform::widgetkit::drawWidget(platform::widgetkit::layoutWidget(view.body(), family), family, kScale)
          .writePng(file);
      std::cout << file.string() << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "lumora-render-entry: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
