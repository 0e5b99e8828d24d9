#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::widgetkit {

// One borderless window on the desktop that shows a premultiplied ARGB32 picture (Cairo's layout).
// Its shape is a rounded rectangle. It is a utility window, kept out of the taskbar and the task switcher.
// A press of the left button that moves past a few pixels drags the window and is no click; a press and release
// without such a move is a click.
//
// Threads: made, used and destroyed on one thread, the one that runs the host's event loop.
class SdlWindow {
 public:
  struct Event {
    enum class Kind { quit, click, exposed } kind;
    double x = 0;  // a click's press, in window pixels
    double y = 0;
    double releaseX = 0;  // a click's release, in window pixels
    double releaseY = 0;
  };

  // Opens the window; throws platform::Error when there is no display or SDL fails.
  SdlWindow(const std::string& title, int widthPixels, int heightPixels, double cornerRadiusPixels);
  ~SdlWindow();
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  // Shows a picture of the window's size: rows of `stride` bytes. The window keeps its own copy.
  void present(const std::uint8_t* pixels, int stride);
  // Paints the last picture again (after an expose).
  void redraw();
  // Takes the window off the screen.
  void hide();
  // Waits up to timeoutMs for the next event that matters.
  std::optional<Event> waitEvent(int timeoutMs);

  // True when a display can be opened (DISPLAY or WAYLAND_DISPLAY is set).
  static bool displayAvailable();
  // The desktop's scale factor: the X resource Xft.dpi over 96, or 1 where it is not set.
  static double displayScale();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::widgetkit
