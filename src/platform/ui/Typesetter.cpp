#include "platform/ui/Typesetter.hpp"

#include <cmath>

#include <pango/pangocairo.h>

namespace platform::ui::detail {
namespace {

constexpr const char* kTextFamily = "DejaVu Sans";
constexpr const char* kSymbolFamily = "FontAwesome";

struct SymbolGlyph {
  std::string_view name;
  std::string_view utf8;
};

// FontAwesome 4.7: exclamation-triangle U+F071, thumbs-up U+F164, thumbs-down U+F165.
constexpr SymbolGlyph kSymbols[] = {
    {"exclamationmark.triangle.fill", "\xEF\x81\xB1"},
    {"hand.thumbsup.fill", "\xEF\x85\xA4"},
    {"hand.thumbsdown.fill", "\xEF\x85\xA5"},
};

handles::FontDescription fontDescription(const char* family, Font font) {
  handles::FontDescription description(pango_font_description_new());
  pango_font_description_set_family(description.get(), family);
  pango_font_description_set_absolute_size(description.get(), font.size * PANGO_SCALE);
  return description;
}

PangoAlignment pangoAlignment(TextAlignment alignment) {
  switch (alignment) {
    case TextAlignment::leading:
      return PANGO_ALIGN_LEFT;
    case TextAlignment::center:
      return PANGO_ALIGN_CENTER;
    case TextAlignment::trailing:
      return PANGO_ALIGN_RIGHT;
  }
  return PANGO_ALIGN_LEFT;
}

double points(int pangoUnits) {
  return static_cast<double>(pangoUnits) / PANGO_SCALE;
}

void setSource(cairo_t* cr, Color color) {
  cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
}

}  // namespace

std::optional<std::string_view> symbolGlyph(std::string_view name) {
  for (const auto& symbol : kSymbols)
    if (symbol.name == name) return symbol.utf8;
  return std::nullopt;
}

Typesetter::Typesetter() : context_(pango_font_map_create_context(pango_cairo_font_map_get_default())) {
  handles::FontOptions options(cairo_font_options_create());
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context_.get(), options.get());
  pango_context_set_round_glyph_positions(context_.get(), FALSE);
}

handles::GObject<PangoLayout> Typesetter::textLayout(const std::string& text, Font font,
                                                     std::optional<double> width, std::optional<double> height,
                                                     TextAlignment alignment) {
  handles::GObject<PangoLayout> layout(pango_layout_new(context_.get()));
  const auto description = fontDescription(kTextFamily, font);
  pango_layout_set_font_description(layout.get(), description.get());
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
  pango_layout_set_alignment(layout.get(), pangoAlignment(alignment));
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  if (width && std::isfinite(*width))
    pango_layout_set_width(layout.get(), static_cast<int>(std::ceil(std::max(0.0, *width) * PANGO_SCALE)));
  if (height && std::isfinite(*height)) {
    // Pango keeps the lines that fit the height (always the first) and ellipsizes the last one kept. A height
    // of 0 would mean "no limit" to Pango, so the smallest limit asks for one line.
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    pango_layout_set_height(layout.get(), std::max(1, static_cast<int>(std::floor(*height * PANGO_SCALE))));
  }
  return layout;
}

Size Typesetter::measureText(const std::string& text, Font font, std::optional<double> width,
                             std::optional<double> height, TextAlignment alignment) {
  if (text.empty()) return {};
  const auto layout = textLayout(text, font, width, height, alignment);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return {points(logical.width), points(logical.height)};
}

std::optional<std::pair<handles::GObject<PangoLayout>, PangoRectangle>> Typesetter::symbolLayout(
    std::string_view name, Font font) {
  const auto glyph = symbolGlyph(name);
  if (!glyph) return std::nullopt;
  handles::GObject<PangoLayout> layout(pango_layout_new(context_.get()));
  const auto description = fontDescription(kSymbolFamily, font);
  pango_layout_set_font_description(layout.get(), description.get());
  pango_layout_set_text(layout.get(), glyph->data(), static_cast<int>(glyph->size()));
  if (pango_layout_get_unknown_glyphs_count(layout.get()) > 0) return std::nullopt;
  PangoRectangle ink;
  pango_layout_get_extents(layout.get(), &ink, nullptr);
  if (ink.width <= 0 || ink.height <= 0) return std::nullopt;
  return std::make_pair(std::move(layout), ink);
}

std::optional<Size> Typesetter::measureSymbol(std::string_view name, Font font) {
  const auto symbol = symbolLayout(name, font);
  if (!symbol) return std::nullopt;
  return Size{points(symbol->second.width), points(symbol->second.height)};
}

void Typesetter::drawText(cairo_t* cr, const std::string& text, Font font, Rect frame,
                          TextAlignment alignment, Color color) {
  if (text.empty()) return;
  pango_cairo_update_context(cr, context_.get());
  const auto layout = textLayout(text, font, frame.width, frame.height, alignment);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  cairo_save(cr);
  cairo_move_to(cr, frame.x - points(logical.x), frame.y - points(logical.y));
  setSource(cr, color);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

void Typesetter::drawSymbol(cairo_t* cr, std::string_view name, Font font, Rect frame, Color color) {
  if (frame.width <= 0 || frame.height <= 0) return;
  auto symbol = symbolLayout(name, font);
  if (!symbol) return;
  const PangoRectangle ink = symbol->second;
  cairo_save(cr);
  cairo_translate(cr, frame.x, frame.y);
  cairo_scale(cr, frame.width / points(ink.width), frame.height / points(ink.height));
  cairo_translate(cr, -points(ink.x), -points(ink.y));
  pango_cairo_update_context(cr, context_.get());
  pango_layout_context_changed(symbol->first.get());
  cairo_move_to(cr, 0, 0);
  setSource(cr, color);
  pango_cairo_show_layout(cr, symbol->first.get());
  cairo_restore(cr);
}

}  // namespace platform::ui::detail
