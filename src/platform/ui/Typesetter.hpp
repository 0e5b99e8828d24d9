#pragma once

// Text through Pango, symbol glyphs through FreeType and cairo (internal to the framework). Metrics are
// unhinted, so sizes in points are the same at every scale factor and a layout measured once draws
// identically at 1x and 2x. Pango (and with it fontconfig) starts when the first text is measured or drawn.

#include <optional>
#include <string>
#include <string_view>

#include <cairo.h>

#include "platform/ui/Geometry.hpp"
#include "platform/ui/Handles.hpp"
#include "platform/ui/Style.hpp"

namespace platform::ui::detail {

class Typesetter {
 public:
  Typesetter();

  // The size of the text set in `font`, wrapped at word boundaries to `width` when one is given. When the
  // lines exceed `height`, those that fit are kept (at least one) and the last ends in an ellipsis.
  Size measureText(const std::string& text, Font font, std::optional<double> width,
                   std::optional<double> height, TextAlignment alignment);
  // The size of the symbol's glyph (its inked box) in `font`; none for an unknown symbol or a missing glyph.
  std::optional<Size> measureSymbol(std::string_view name, Font font);

  // Draw with the transformation of `cr`; frames are those that layout chose.
  void drawText(cairo_t* cr, const std::string& text, Font font, Rect frame, TextAlignment alignment,
                Color color);
  void drawSymbol(cairo_t* cr, std::string_view name, Font font, Rect frame, Color color);

 private:
  struct Symbol {
    unsigned long glyph;
    Rect ink;  // in points, from the glyph's origin
  };

  PangoContext* context();
  handles::GObject<PangoLayout> textLayout(const std::string& text, Font font, std::optional<double> width,
                                           std::optional<double> height, TextAlignment alignment);
  // The symbol's glyph and its inked box; none for an unknown symbol or a missing font or glyph.
  static std::optional<Symbol> symbol(std::string_view name, Font font);

  handles::GObject<PangoContext> context_;
};

}  // namespace platform::ui::detail
