#pragma once

// Text and symbol glyphs through Pango (internal to the framework). Metrics are unhinted, so sizes in points
// are the same at every scale factor and a layout measured once draws identically at 1x and 2x.

#include <optional>
#include <string>
#include <string_view>

#include <cairo.h>

#include "platform/ui/Geometry.hpp"
#include "platform/ui/Handles.hpp"
#include "platform/ui/Style.hpp"

namespace platform::ui::detail {

// The glyph that draws a system symbol, as UTF-8; none for a name the framework does not know.
std::optional<std::string_view> symbolGlyph(std::string_view name);

class Typesetter {
 public:
  Typesetter();

  // The size of the text set in `font`, wrapped at word boundaries to `width` when one is given. When the
  // lines exceed `height`, those that fit are kept (at least one) and the last ends in an ellipsis.
  Size measureText(const std::string& text, Font font, std::optional<double> width, std::optional<double> height,
                   TextAlignment alignment);
  // The size of the symbol's glyph (its inked box) in `font`; none for an unknown symbol or a missing glyph.
  std::optional<Size> measureSymbol(std::string_view name, Font font);

  // Draw with the transformation of `cr`; frames are those that layout chose.
  void drawText(cairo_t* cr, const std::string& text, Font font, Rect frame, TextAlignment alignment,
                Color color);
  void drawSymbol(cairo_t* cr, std::string_view name, Font font, Rect frame, Color color);

 private:
  handles::GObject<PangoLayout> textLayout(const std::string& text, Font font, std::optional<double> width,
                                           std::optional<double> height, TextAlignment alignment);
  // The symbol's layout and its inked box in Pango units; none when the glyph is missing.
  std::optional<std::pair<handles::GObject<PangoLayout>, PangoRectangle>> symbolLayout(std::string_view name,
                                                                                       Font font);

  handles::GObject<PangoContext> context_;
};

}  // namespace platform::ui::detail
