#pragma once

// Owning wrappers around the C handles of cairo, Pango, GLib and gdk-pixbuf.

#include <memory>

#include <cairo.h>
#include <glib-object.h>
#include <pango/pango.h>

namespace platform::ui::handles {

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* handle) const noexcept {
    if (handle) Release(handle);
  }
};

using Surface = std::unique_ptr<cairo_surface_t, Releaser<cairo_surface_destroy>>;
using Context = std::unique_ptr<cairo_t, Releaser<cairo_destroy>>;
using FontOptions = std::unique_ptr<cairo_font_options_t, Releaser<cairo_font_options_destroy>>;
using FontDescription = std::unique_ptr<PangoFontDescription, Releaser<pango_font_description_free>>;
// A string that GLib allocated.
using GChars = std::unique_ptr<char, Releaser<g_free>>;
// A reference to a GObject (PangoContext, PangoLayout, GdkPixbuf, GdkPixbufLoader).
template <class T>
using GObject = std::unique_ptr<T, Releaser<g_object_unref>>;

// Takes a new reference to an object owned elsewhere.
template <class T>
GObject<T> retain(T* object) {
  return GObject<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// Receives a GError from a C call: `f(..., errorOut.out())`.
class ErrorSlot {
 public:
  ::GError** out() { return &raw_; }
  ~ErrorSlot() {
    if (raw_) g_error_free(raw_);
  }
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  explicit operator bool() const { return raw_ != nullptr; }
  const char* message() const { return raw_ ? raw_->message : ""; }

 private:
  ::GError* raw_ = nullptr;
};

}  // namespace platform::ui::handles
