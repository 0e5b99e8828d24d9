#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform::widgetkit {

// One borderless window on the desktop that shows a premultiplied ARGB32 picture (Cairo's layout).
// Its shape is a rounded rectangle. It is a utility window, kept out of the taskbar and the task switcher.
// A press of the left button that moves past a few pixels drags the window and is no click; a press and
// release without such a move is a click.
//
// The window support (SDL2 and the X11 libraries) lives in a module of its own, loaded the first time a
// window is opened or the desktop's scale is asked for, so processes without a window never map those
// libraries.
//
// Threads: made, used and destroyed on one thread, the one that runs the host's event loop.
class Window {
 public:
  struct Event {
    enum class Kind { quit, click, exposed } kind;
    double x = 0;  // a click's press, in window pixels
    double y = 0;
    double releaseX = 0;  // a click's release, in window pixels
    double releaseY = 0;
  };

  virtual ~Window() = default;

  // Shows a picture of the window's size: rows of `stride` bytes. The window keeps its own copy.
  virtual void present(const unsigned char* pixels, int stride) = 0;
  // Paints the last picture again (after an expose).
  virtual void redraw() = 0;
  // Takes the window off the screen.
  virtual void hide() = 0;
  // Waits up to timeoutMs for the next event that matters.
  virtual std::optional<Event> waitEvent(int timeoutMs) = 0;

  // Opens a window; throws platform::Error when the window module cannot be loaded, there is no display or
  // the window cannot be made.
  static std::unique_ptr<Window> open(const std::string& title, int widthPixels, int heightPixels,
                                      double cornerRadiusPixels);
  // True when a display can be opened (DISPLAY or WAYLAND_DISPLAY is set).
  static bool displayAvailable();
  // The desktop's scale factor: the X resource Xft.dpi over 96, or 1 where it is not set. Throws
  // platform::Error when the window module cannot be loaded.
  static double displayScale();
};

// The window module's entry point, `lumora_window_module`, returns this table. The module is built with the
// program from the same sources, so C++ types may cross.
struct WindowModule {
  int version;
  double (*displayScale)();
  // A new window, or null with `error` set.
  Window* (*open)(const std::string& title, int widthPixels, int heightPixels, double cornerRadiusPixels,
                  std::string& error);
};

inline constexpr int kWindowModuleVersion = 1;
inline constexpr const char* kWindowModuleEntry = "lumora_window_module";

}  // namespace platform::widgetkit
