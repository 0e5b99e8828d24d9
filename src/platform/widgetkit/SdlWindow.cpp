#include "platform/widgetkit/SdlWindow.hpp"

#include <cmath>
#include <cstdlib>

#include <SDL2/SDL.h>
#include <SDL2/SDL_shape.h>

#include "platform/foundation/Error.hpp"

namespace platform::widgetkit {
namespace {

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
using SurfacePtr = std::unique_ptr<SDL_Surface, SdlDeleter<SDL_Surface, SDL_FreeSurface>>;

// A mask of the rounded rectangle: opaque inside, transparent outside.
SurfacePtr roundedMask(int w, int h, double r) {
  SurfacePtr mask(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888));
  if (!mask) fail("cannot create the window's shape");
  auto* rows = static_cast<std::uint8_t*>(mask->pixels);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(rows + static_cast<std::ptrdiff_t>(y) * mask->pitch);
    for (int x = 0; x < w; ++x) {
      const double cx = x + 0.5 < r ? r : (x + 0.5 > w - r ? w - r : x + 0.5);
      const double cy = y + 0.5 < r ? r : (y + 0.5 > h - r ? h - r : y + 0.5);
      const double dx = x + 0.5 - cx;
      const double dy = y + 0.5 - cy;
      row[x] = (dx * dx + dy * dy <= r * r) ? 0xFFFFFFFFu : 0x00000000u;
    }
  }
  return mask;
}

}  // namespace

struct SdlWindow::Impl {
  WindowPtr window;
  RendererPtr renderer;
  TexturePtr texture;
  int width = 0;
  int height = 0;
  std::function<bool(double, double)> interactive;

  static SDL_HitTestResult hitTest(SDL_Window*, const SDL_Point* area, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (self->interactive && self->interactive(area->x, area->y)) return SDL_HITTEST_NORMAL;
    return SDL_HITTEST_DRAGGABLE;
  }
};

bool SdlWindow::displayAvailable() {
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wl && *wl);
}

SdlWindow::SdlWindow(const std::string& title, int widthPixels, int heightPixels, double cornerRadiusPixels)
    : impl_(std::make_unique<Impl>()) {
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) fail("cannot open the display");
  impl_->width = widthPixels;
  impl_->height = heightPixels;
  SDL_Window* shaped = SDL_CreateShapedWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                              static_cast<unsigned>(widthPixels),
                                              static_cast<unsigned>(heightPixels), SDL_WINDOW_BORDERLESS);
  if (shaped) {
    impl_->window.reset(shaped);
  } else {
    // Some video drivers have no shaped windows: fall back to a plain borderless one.
    impl_->window.reset(SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                         widthPixels, heightPixels, SDL_WINDOW_BORDERLESS));
  }
  if (!impl_->window) fail("cannot open a window");
  // The renderer comes before the shape: making it moves a shaped window back to where SDL parks it.
  impl_->renderer.reset(SDL_CreateRenderer(impl_->window.get(), -1, SDL_RENDERER_SOFTWARE));
  if (!impl_->renderer) fail("cannot draw into the window");
  impl_->texture.reset(SDL_CreateTexture(impl_->renderer.get(), SDL_PIXELFORMAT_ARGB8888,
                                         SDL_TEXTUREACCESS_STREAMING, widthPixels, heightPixels));
  SDL_SetWindowHitTest(impl_->window.get(), &Impl::hitTest, impl_.get());
  if (shaped) {
    // Setting the shape shows the window where it was asked for (SDL makes shaped windows off screen).
    SurfacePtr mask = roundedMask(widthPixels, heightPixels, cornerRadiusPixels);
    SDL_WindowShapeMode mode;
    mode.mode = ShapeModeBinarizeAlpha;
    mode.parameters.binarizationCutoff = 128;
    if (SDL_SetWindowShape(shaped, mask.get(), &mode) != 0)
      SDL_SetWindowPosition(shaped, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    SDL_ShowWindow(shaped);
  }
  if (!impl_->texture) fail("cannot create the window's picture");
}

SdlWindow::~SdlWindow() {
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
        if (e.button.button == SDL_BUTTON_LEFT) return Event{Event::Kind::click, double(e.button.x), double(e.button.y)};
        break;
      default:
        break;
    }
  } while (SDL_PollEvent(&e));
  return std::nullopt;
}

}  // namespace platform::widgetkit
