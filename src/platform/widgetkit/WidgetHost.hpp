#pragma once

#include <concepts>
#include <string>
#include <vector>

#include "platform/widgetkit/WidgetConfiguration.hpp"

namespace platform::widgetkit {

// The widget host.
//
// Threads: runWidget and widgetMain are called once, on the process's main thread, which then runs the main
// actor's loop until the host is done; the host's state machine (HostController) runs on that loop. Providers
// may complete from any thread; drawing runs on the shared pool.

// Serves one widget: answers nothing itself, but asks the widget's provider for a placeholder and timelines,
// shows each entry from its date, asks again at the reload policy's date and after a button's intent, and runs
// a button's intent on a click. Shows a window when a display is present, otherwise writes PNG files. Returns
// the process's exit status: 0, 1 (a pressed button's intent failed or was interrupted), 2 (bad options or
// output), 130/143 (a one-shot run ended by SIGINT/SIGTERM before it was done).
struct HostOptions;
int runWidget(const WidgetConfiguration& configuration, const HostOptions& options);

// The widget contract: a value whose body declares its configuration.
template <class W>
concept Widget = std::default_initializable<W> && requires(const W& widget) {
  { widget.body() } -> std::same_as<WidgetConfiguration>;
};

// The static main of a widget type: reads the command line, makes the widget, reads its configuration and
// runs the host. `buttonNames` name the buttons of a shown entry in layout order, for the --press option.
// Settings and command-line faults end it with status 2 and a one-line message on standard error.
int widgetMain(int argc, const char* const* argv, const std::function<WidgetConfiguration()>& body,
               const std::vector<std::string>& buttonNames);

template <Widget W>
int widgetMain(int argc, const char* const* argv, const std::vector<std::string>& buttonNames = {}) {
  return widgetMain(argc, argv, [] { return W().body(); }, buttonNames);
}

}  // namespace platform::widgetkit
