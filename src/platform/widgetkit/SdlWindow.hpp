#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::widgetkit {

// One borderless window on the desktop that shows a premultiplied ARGB32 picture (Cairo's layout).
// Its shape is a rounded rectangle; every point that is not interactive drags the window.
class SdlWindow {
 public:
  struct Event {
    enum class Kind { quit, click, exposed } kind;
    double x = 0;  // in window pixels
    double y = 0;
  };

  // Opens the window; throws platform::Error when there is no display or SDL fails.
  SdlWindow(const std::string& title, int widthPixels, int heightPixels, double cornerRadiusPixels);
  ~SdlWindow();
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  // Whether a point (window pixels) is interactive: there a press is a click, elsewhere it drags the window.
  void setInteractiveTest(std::function<bool(double x, double y)> test);
  // Shows a picture of the window's size: rows of `stride` bytes.
  void present(const std::uint8_t* pixels, int stride);
  // Waits up to timeoutMs for the next event that matters.
  std::optional<Event> waitEvent(int timeoutMs);

  // True when a display can be opened (DISPLAY or WAYLAND_DISPLAY is set).
  static bool displayAvailable();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::widgetkit
