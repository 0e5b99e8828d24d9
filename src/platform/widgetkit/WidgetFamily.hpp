#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace platform::widgetkit {

// The widget sizes the host offers.
enum class WidgetFamily { systemSmall, systemMedium, systemLarge };

inline constexpr std::array<WidgetFamily, 3> kAllFamilies = {WidgetFamily::systemSmall, WidgetFamily::systemMedium,
                                                             WidgetFamily::systemLarge};

struct PointSize {
  double width;
  double height;
};

// The widget's size in points.
constexpr PointSize pointSize(WidgetFamily family) {
  switch (family) {
    case WidgetFamily::systemSmall:
      return {170, 170};
    case WidgetFamily::systemMedium:
      return {364, 170};
    case WidgetFamily::systemLarge:
      return {364, 382};
  }
  return {0, 0};
}

// The family's description text, as logged: "systemSmall", "systemMedium", "systemLarge".
constexpr std::string_view description(WidgetFamily family) {
  switch (family) {
    case WidgetFamily::systemSmall:
      return "systemSmall";
    case WidgetFamily::systemMedium:
      return "systemMedium";
    case WidgetFamily::systemLarge:
      return "systemLarge";
  }
  return "unknown";
}

// The short name used on the command line: "small", "medium", "large".
constexpr std::string_view shortName(WidgetFamily family) {
  switch (family) {
    case WidgetFamily::systemSmall:
      return "small";
    case WidgetFamily::systemMedium:
      return "medium";
    case WidgetFamily::systemLarge:
      return "large";
  }
  return "unknown";
}

inline std::optional<WidgetFamily> familyFromShortName(std::string_view name) {
  for (auto f : kAllFamilies)
    if (shortName(f) == name) return f;
  return std::nullopt;
}

}  // namespace platform::widgetkit
