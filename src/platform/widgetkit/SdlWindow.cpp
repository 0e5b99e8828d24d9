/*
 * Opens and drives an SDL2 window for the widget. The constructor sets up a hidden borderless
 * window, a software renderer and a streaming texture of the window's pixel size, shapes the
 * window, then shows it. present uploads a full picture into that texture and copies it over the
 * whole window. A hit-test callback passes the points that the interactive test accepts to the
 * widget and turns the rest into window drags. waitEvent reduces SDL's queue to quit, exposed and
 * click events for the host's loop.
 */
#include "platform/widgetkit/SdlWindow.hpp"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include "platform/foundation/Error.hpp"

namespace platform::widgetkit {
namespace {

// Each SDL failure becomes a platform Error with code 1: the step's text joined to SDL's last
// error message.
[[noreturn]] void fail(const std::string& what) {
  throw Error("platform.window", 1, what + ": " + SDL_GetError());
}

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
  // The radius is clamped to half the shorter side and truncated to an int, so h - 2 * radius for
  // the middle rectangle cannot go negative.
  const int radius = static_cast<int>(std::min(r, std::min(w, h) / 2.0));
  std::vector<XRectangle> rows;
  for (int y = 0; y < radius; ++y) {
    const double dy = radius - (y + 0.5);
    // Each corner row is inset by the radius minus the half-chord at the row's pixel centre. With
    // radius 4, row 0 has dy 3.5 and inset lround(4 - √3.75) = 2, row 1 has inset 1, and rows 2
    // and 3 have inset 0.
    const int inset = static_cast<int>(std::lround(radius - std::sqrt(std::max(0.0, double(radius) * radius - dy * dy))));
    const auto width = static_cast<unsigned short>(std::max(0, w - 2 * inset));
    rows.push_back({static_cast<short>(inset), static_cast<short>(y), width, 1});
    rows.push_back({static_cast<short>(inset), static_cast<short>(h - 1 - y), width, 1});
  }
  rows.push_back({0, static_cast<short>(radius), static_cast<unsigned short>(w), static_cast<unsigned short>(h - 2 * radius)});
  // ShapeSet replaces the window's bounding shape with the union of these rectangles; XFlush sends
  // the request without waiting for a later Xlib call.
  XShapeCombineRectangles(display, info.info.x11.window, ShapeBounding, 0, 0, rows.data(), static_cast<int>(rows.size()),
                          ShapeSet, Unsorted);
  XFlush(display);
}

}  // namespace

struct SdlWindow::Impl {
  WindowPtr window;
  RendererPtr renderer;
  TexturePtr texture;
  int width = 0;
  int height = 0;
  std::function<bool(double, double)> interactive;

  // Called from inside SDL's C code: nothing may escape it. A point that cannot be tested is left to the
  // widget (no drag).
  static SDL_HitTestResult hitTest(SDL_Window*, const SDL_Point* area, void* data) noexcept {
    auto* self = static_cast<Impl*>(data);
    try {
      // Points the test accepts stay normal so their clicks reach the widget; the rest become
      // draggable, which lets the window manager move the window.
      if (self->interactive && self->interactive(area->x, area->y)) return SDL_HITTEST_NORMAL;
      return SDL_HITTEST_DRAGGABLE;
    } catch (...) {
      return SDL_HITTEST_NORMAL;
    }
  }
};

bool SdlWindow::displayAvailable() {
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as absent.
  return (x && *x) || (wl && *wl);
}

SdlWindow::SdlWindow(const std::string& title, int widthPixels, int heightPixels, double cornerRadiusPixels)
    : impl_(std::make_unique<Impl>()) {
  // Keeps the X11 compositor from being bypassed. The click-through hint delivers the click that
  // focuses the window as a mouse event.
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) fail("cannot open the display");
  impl_->width = widthPixels;
  impl_->height = heightPixels;
  impl_->window.reset(SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, widthPixels,
                                       heightPixels, SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN));
  if (!impl_->window) fail("cannot open a window");
  // The callback gets a raw pointer to the Impl, which owns the window and so outlives it.
  SDL_SetWindowHitTest(impl_->window.get(), &Impl::hitTest, impl_.get());
  impl_->renderer.reset(SDL_CreateRenderer(impl_->window.get(), -1, SDL_RENDERER_SOFTWARE));
  if (!impl_->renderer) fail("cannot draw into the window");
  impl_->texture.reset(SDL_CreateTexture(impl_->renderer.get(), SDL_PIXELFORMAT_ARGB8888,
                                         SDL_TEXTUREACCESS_STREAMING, widthPixels, heightPixels));
  // After the renderer: making it may give the window a new X11 window.
  roundCorners(impl_->window.get(), widthPixels, heightPixels, cornerRadiusPixels);
  SDL_ShowWindow(impl_->window.get());
  if (!impl_->texture) fail("cannot create the window's picture");
}

SdlWindow::~SdlWindow() {
  // Texture, then renderer, then window: each belongs to the one after it.
  impl_->texture.reset();
  impl_->renderer.reset();
  impl_->window.reset();
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  SDL_Quit();
}

void SdlWindow::setInteractiveTest(std::function<bool(double, double)> test) {
  impl_->interactive = std::move(test);
}

void SdlWindow::present(const std::uint8_t* pixels, int stride) {
  SDL_UpdateTexture(impl_->texture.get(), nullptr, pixels, stride);
  SDL_RenderClear(impl_->renderer.get());
  SDL_RenderCopy(impl_->renderer.get(), impl_->texture.get(), nullptr, nullptr);
  SDL_RenderPresent(impl_->renderer.get());
}

std::optional<SdlWindow::Event> SdlWindow::waitEvent(int timeoutMs) {
  SDL_Event e;
  // Only the first event is waited for. The loop then drains what is already queued with
  // SDL_PollEvent and returns at the first event that matters, so any events ahead of it are
  // consumed and dropped.
  if (!SDL_WaitEventTimeout(&e, timeoutMs)) return std::nullopt;
  do {
    switch (e.type) {
      case SDL_QUIT:
        return Event{Event::Kind::quit};
      case SDL_KEYDOWN:
        if (e.key.keysym.sym == SDLK_ESCAPE) return Event{Event::Kind::quit};
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) return Event{Event::Kind::quit};
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN)
          return Event{Event::Kind::exposed};
        break;
      case SDL_MOUSEBUTTONUP:
        // Only the left button's release makes a click, and its position goes into x and y.
        if (e.button.button == SDL_BUTTON_LEFT) return Event{Event::Kind::click, double(e.button.x), double(e.button.y)};
        break;
      default:
        break;
    }
  } while (SDL_PollEvent(&e));
  return std::nullopt;
}

}  // namespace platform::widgetkit
