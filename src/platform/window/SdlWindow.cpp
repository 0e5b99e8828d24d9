// The window module: the SDL2 window behind platform::widgetkit::Window, loaded by the host when it opens a
// window, so that only windowed processes map SDL2 and the X11 libraries.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include "platform/foundation/Error.hpp"
#include "platform/widgetkit/Window.hpp"

namespace platform::widgetkit {
namespace {

// Appends SDL's last error text; status 1, as for every window fault here.
[[noreturn]] void fail(const std::string& what) {
  throw Error("platform.window", 1, what + ": " + SDL_GetError());
}

// unique_ptr deleter that calls the given SDL free function and skips null.
template <class T, void (*Free)(T*)>
struct SdlDeleter {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
using WindowPtr = std::unique_ptr<SDL_Window, SdlDeleter<SDL_Window, SDL_DestroyWindow>>;
using RendererPtr = std::unique_ptr<SDL_Renderer, SdlDeleter<SDL_Renderer, SDL_DestroyRenderer>>;
using TexturePtr = std::unique_ptr<SDL_Texture, SdlDeleter<SDL_Texture, SDL_DestroyTexture>>;

// Gives an X11 window the shape of a rounded rectangle: one rectangle per row of the rounded corners and one
// for the straight middle. Where the window is not on X11 it keeps its square corners.
void roundCorners(SDL_Window* window, int w, int h, double r) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  int event = 0;
  int error = 0;
  if (!XShapeQueryExtension(display, &event, &error)) return;
  // The radius is capped at half the shorter side so the top and bottom corners never overlap.
  const int radius = static_cast<int>(std::min(r, std::min(w, h) / 2.0));
  std::vector<XRectangle> rows;
  for (int y = 0; y < radius; ++y) {
    // Each corner row's inset comes from the circle at the row's centre. With radius 4, row 0 has
    // dy 3.5 and inset lround(4 - sqrt(16 - 12.25)) = 2, while row 3 has dy 0.5 and inset 0.
    const double dy = radius - (y + 0.5);
    const int inset =
        static_cast<int>(std::lround(radius - std::sqrt(std::max(0.0, double(radius) * radius - dy * dy))));
    const auto width = static_cast<unsigned short>(std::max(0, w - 2 * inset));
    rows.push_back({static_cast<short>(inset), static_cast<short>(y), width, 1});
    // The same row, mirrored to the bottom edge at h - 1 - y.
    rows.push_back({static_cast<short>(inset), static_cast<short>(h - 1 - y), width, 1});
  }
  // The straight middle band spans the full width for the rows between the corners.
  rows.push_back({0, static_cast<short>(radius), static_cast<unsigned short>(w),
                  static_cast<unsigned short>(h - 2 * radius)});
  // ShapeSet replaces any earlier shape; XFlush sends the request now instead of with a later
  // batch.
  XShapeCombineRectangles(display, info.info.x11.window, ShapeBounding, 0, 0, rows.data(),
                          static_cast<int>(rows.size()), ShapeSet, Unsorted);
  XFlush(display);
}

// How far (screen pixels, either axis) a press moves before it drags the window.
constexpr int kDragThreshold = 4;

// A software renderer draws one streaming texture of the window's size. waitEvent turns SDL events
// into Window events and moves the window itself while it is dragged.
class SdlWindow final : public Window {
 public:
  SdlWindow(const std::string& title, int widthPixels, int heightPixels, double cornerRadiusPixels);
  ~SdlWindow() override;
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  void present(const unsigned char* pixels, int stride) override;
  void redraw() override;
  void hide() override;
  std::optional<Event> waitEvent(int timeoutMs) override;

 private:
  WindowPtr window_;
  RendererPtr renderer_;
  TexturePtr texture_;
  // False until the first present, so an expose before that paints nothing.
  bool presented_ = false;

  // The left button's press: where it went down (window and screen pixels) and where the window was.
  struct Press {
    double x, y;
    int screenX, screenY;
    int windowX, windowY;
    bool dragging = false;
  };
  // Set from a left press until its release, and empty while no press is in progress.
  std::optional<Press> press_;
};

// Opens its own display connection just for this lookup and closes it. Only the first Xft.dpi line
// counts: 144 gives 1.5, and results are clamped to 0.5 through 8. A missing, zero or unparsable
// value leaves 1.
double displayScale() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  double scale = 1;
  if (const char* resources = XResourceManagerString(display)) {
    std::istringstream lines(resources);
    for (std::string line; std::getline(lines, line);) {
      constexpr std::string_view kKey = "Xft.dpi:";
      if (line.compare(0, kKey.size(), kKey) != 0) continue;
      const double dpi = std::strtod(line.c_str() + kKey.size(), nullptr);
      if (std::isfinite(dpi) && dpi > 0) scale = std::clamp(dpi / 96, 0.5, 8.0);
      break;
    }
  }
  XCloseDisplay(display);
  return scale;
}

SdlWindow::SdlWindow(const std::string& title, int widthPixels, int heightPixels, double cornerRadiusPixels) {
  // Asks SDL not to bypass the compositor, and lets the click that focuses the window also reach
  // it as a press.
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) fail("cannot open the display");
  // Made hidden and shown only after its shape is set.
  window_.reset(SDL_CreateWindow(
      title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, widthPixels, heightPixels,
      SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN | SDL_WINDOW_UTILITY | SDL_WINDOW_SKIP_TASKBAR));
  if (!window_) fail("cannot open a window");
  renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
  if (!renderer_) fail("cannot draw into the window");
  // ARGB8888 packs pixels as Cairo's ARGB32 does, so the picture is copied without conversion.
  texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                   widthPixels, heightPixels));
  // After the renderer: making it may give the window a new X11 window.
  roundCorners(window_.get(), widthPixels, heightPixels, cornerRadiusPixels);
  SDL_ShowWindow(window_.get());
  if (!texture_) fail("cannot create the window's picture");
}

// Texture, renderer and window are released explicitly, in that order, before SDL shuts down.
// Member destruction would come too late, after SDL_Quit.
SdlWindow::~SdlWindow() {
  texture_.reset();
  renderer_.reset();
  window_.reset();
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  SDL_Quit();
}

void SdlWindow::present(const unsigned char* pixels, int stride) {
  // SDL_UpdateTexture copies the pixels, so the caller's buffer may go away once this returns.
  SDL_UpdateTexture(texture_.get(), nullptr, pixels, stride);
  presented_ = true;
  redraw();
}

void SdlWindow::redraw() {
  if (!presented_) return;
  SDL_RenderClear(renderer_.get());
  // The texture is stretched over the whole render target, which has the window's size.
  SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, nullptr);
  SDL_RenderPresent(renderer_.get());
}

void SdlWindow::hide() {
  SDL_HideWindow(window_.get());
}

// Blocks for the first event up to the timeout, then drains whatever is queued until one maps to a
// Window event. Events that map to nothing are consumed.
std::optional<Window::Event> SdlWindow::waitEvent(int timeoutMs) {
  SDL_Event e;
  if (!SDL_WaitEventTimeout(&e, timeoutMs)) return std::nullopt;
  auto& press = press_;
  do {
    switch (e.type) {
      case SDL_QUIT:
        return Event{Event::Kind::quit};
      case SDL_KEYDOWN:
        if (e.key.keysym.sym == SDLK_ESCAPE) return Event{Event::Kind::quit};
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) return Event{Event::Kind::quit};
        // SHOWN counts as an expose, so the first picture is painted when the window appears.
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN)
          return Event{Event::Kind::exposed};
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) {
          // Screen positions from the event's place in the window: the pointer may have moved on since.
          Press p{double(e.button.x), double(e.button.y), 0, 0, 0, 0};
          SDL_GetWindowPosition(window_.get(), &p.windowX, &p.windowY);
          // The screen position is the window origin plus the press's offset in the window.
          p.screenX = p.windowX + e.button.x;
          p.screenY = p.windowY + e.button.y;
          press = p;
        }
        break;
      case SDL_MOUSEMOTION:
        if (press && (e.motion.state & SDL_BUTTON_LMASK)) {
          int left = 0, top = 0;
          SDL_GetWindowPosition(window_.get(), &left, &top);
          const int x = left + e.motion.x, y = top + e.motion.y;
          // A drag starts once the pointer is more than 4 screen pixels from the press on either
          // axis. For example, a press at screen (100, 100) followed by motion to (105, 100)
          // starts one, and it lasts until the release.
          if (!press->dragging && (std::abs(x - press->screenX) > kDragThreshold ||
                                   std::abs(y - press->screenY) > kDragThreshold))
            press->dragging = true;
          if (press->dragging)
            SDL_SetWindowPosition(window_.get(), press->windowX + x - press->screenX,
                                  press->windowY + y - press->screenY);
        }
        break;
      case SDL_MOUSEBUTTONUP:
        // A release with no recorded press is ignored.
        if (e.button.button == SDL_BUTTON_LEFT && press) {
          const Press p = *press;
          press.reset();
          // A drag's release is no click; a click reports both its press and its release, in
          // window pixels.
          if (!p.dragging) return Event{Event::Kind::click, p.x, p.y, double(e.button.x), double(e.button.y)};
        }
        break;
      default:
        break;
    }
  } while (SDL_PollEvent(&e));
  return std::nullopt;
}

// Turns a construction error into null plus its message, as the table's contract asks.
Window* openWindow(const std::string& title, int widthPixels, int heightPixels, double cornerRadiusPixels,
                   std::string& error) {
  try {
    return new SdlWindow(title, widthPixels, heightPixels, cornerRadiusPixels);
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
}

// The module's table; the host compares its version with its own kWindowModuleVersion.
constexpr WindowModule kModule{kWindowModuleVersion, displayScale, openWindow};

}  // namespace
}  // namespace platform::widgetkit

// C linkage and default visibility keep the name unmangled and exported, so dlsym finds it as
// kWindowModuleEntry.
extern "C" __attribute__((visibility("default"))) const platform::widgetkit::WindowModule*
lumora_window_module() {
  return &platform::widgetkit::kModule;
}
