/*
 * Loads the window module on first need and forwards Window's static calls to its table. Loading
 * happens once per process, and its outcome is kept, whether table or failure text. Every later
 * call therefore returns the same table or throws the same error.
 */
#include "platform/widgetkit/Window.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Error.hpp"

#ifndef LUMORA_WINDOW_MODULE_RELATIVE
#define LUMORA_WINDOW_MODULE_RELATIVE "../lib/lumora-widget"
#endif

namespace platform::widgetkit {
namespace {

constexpr const char* kModuleFile = "lumora-window.so";

// Loads the module once, from the library directory installed beside the executable's; it stays loaded until
// the process ends (windows and SDL's own state live in it).
const WindowModule& module() {
  static const WindowModule* loaded = nullptr;
  static std::string failure;
  static std::once_flag once;
  // call_once makes concurrent first calls load a single time; a failure is not retried.
  std::call_once(once, [] {
    const std::filesystem::path file =
        (executableDirectory() / LUMORA_WINDOW_MODULE_RELATIVE / kModuleFile).lexically_normal();
    // RTLD_NOW resolves every symbol now, so a missing library fails here; RTLD_LOCAL keeps the
    // module's symbols out of later global lookups.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      // dlerror names the file.
      failure = "cannot load the window support: " + (why ? std::string(why) : file.string());
      return;
    }
    using Entry = const WindowModule* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, kWindowModuleEntry));
    const WindowModule* table = entry ? entry() : nullptr;
    // A missing entry point, a null table or another version all count as a foreign module.
    if (!table || table->version != kWindowModuleVersion) {
      failure = "the window support " + file.string() + " does not belong to this program";
      return;
    }
    loaded = table;
  });
  // Status 2 marks a module that cannot be used, unlike 1 for a window that cannot be made.
  if (!loaded) throw Error("platform.window", 2, failure);
  return *loaded;
}

}  // namespace

std::unique_ptr<Window> Window::open(const std::string& title, int widthPixels, int heightPixels,
                                     double cornerRadiusPixels) {
  std::string error;
  std::unique_ptr<Window> window(module().open(title, widthPixels, heightPixels, cornerRadiusPixels, error));
  if (!window) throw Error("platform.window", 1, error);
  return window;
}

bool Window::displayAvailable() {
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  // An empty variable counts as unset, and no module is loaded to answer.
  return (x && *x) || (wl && *wl);
}

double Window::displayScale() {
  return module().displayScale();
}

}  // namespace platform::widgetkit
