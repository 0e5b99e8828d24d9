#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.hpp"
#include "platform/widgetkit/WidgetFamily.hpp"

namespace platform::widgetkit {

// A bad command line; the program prints the message and exits with status 2.
class UsageError : public Error {
 public:
  explicit UsageError(std::string description) : Error("platform.usage", 2, std::move(description)) {}
};

// How the widget host runs, from its command line.
struct HostOptions {
  WidgetFamily family = WidgetFamily::systemMedium;
  std::optional<double> scale;                  // none: the display's scale in a window, 2 in files
  std::optional<std::filesystem::path> output;  // headless: write <family>.png there
  bool once = false;                            // stop after the first timeline is rendered
  std::optional<std::size_t> pressButton;       // with once: press this button (index in layout order)
  bool describe = false;
  bool help = false;

  // Parses argv. `buttonNames` names the buttons of a shown entry in layout order, for --press.
  // Throws UsageError with a one-line message.
  static HostOptions parse(int argc, const char* const* argv, const std::vector<std::string>& buttonNames);
  static std::string usage(const std::string& program, const std::vector<std::string>& buttonNames);
};

}  // namespace platform::widgetkit
