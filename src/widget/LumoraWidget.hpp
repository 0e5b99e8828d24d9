#pragma once

#include <string>

#include "platform/widgetkit/WidgetConfiguration.hpp"

namespace lumora {

// The widget the extension offers: one static configuration in the small, medium and large sizes.
struct LumoraWidget {
  // The widget kind: a fixed reverse-domain identifier from the settings, the same for every widget value.
  const std::string kind;

  // Throws platform::SettingsError when the settings cannot be read.
  LumoraWidget();
  platform::widgetkit::WidgetConfiguration body() const;

  // The widget's static main: runs the widget host until it ends and returns the process's exit status.
  static int main(int argc, const char* const* argv);
};

}  // namespace lumora
