/*
 * Measures and draws two kinds of content for layout and rendering: text through Pango layouts,
 * and named symbols through a FreeType face opened from the symbol font's file. On the text path,
 * context() lazily makes one Pango context per Typesetter, and textLayout() builds a fresh layout
 * from the font, wrap width, height limit and alignment; measureText() and drawText() both go
 * through it, so a frame measured once is wrapped and ellipsized the same way when drawn. On the
 * symbol path, symbol() looks the name up in kSymbols and takes the glyph's inked box from the
 * shared SymbolFont; measureSymbol() reports that box, and drawSymbol() stretches it onto the
 * frame layout chose.
 */
#include "platform/ui/Typesetter.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include <cairo-ft.h>
#include <pango/pangocairo.h>

namespace platform::ui::detail {
namespace {

constexpr const char* kTextFamily = "DejaVu Sans";

struct SymbolGlyph {
  std::string_view name;
  unsigned long codepoint;
};

// FontAwesome 4.7: exclamation-triangle U+F071, thumbs-up U+F164, thumbs-down U+F165.
constexpr SymbolGlyph kSymbols[] = {
    {"exclamationmark.triangle.fill", 0xF071},
    {"hand.thumbsup.fill", 0xF164},
    {"hand.thumbsdown.fill", 0xF165},
};

// Where the system keeps the symbol font (Debian's fonts-font-awesome), under a data directory of
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
constexpr const char* kSymbolFontFile = "fonts/truetype/font-awesome/fontawesome-webfont.ttf";

// Walks the colon-separated list and returns the first readable font file. Empty and relative
// entries are skipped: for "/a::b:/c" it tries only "/a" and "/c". The loop ends once begin passes
// the end, so a trailing ':' yields one last empty entry, which is skipped.
std::optional<std::string> symbolFontPath() {
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // An unset or empty variable falls back to the default list.
  const std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  for (std::size_t begin = 0; begin <= list.size();) {
    // When no ':' remains, find returns npos; clamping it to size() makes the last entry run to
    // the end of the list.
    const std::size_t end = std::min(list.find(':', begin), list.size());
    const std::string dir = list.substr(begin, end - begin);
    begin = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    const std::string file = dir + "/" + kSymbolFontFile;
    if (access(file.c_str(), R_OK) == 0) return file;
  }
  return std::nullopt;
}

// The symbol font, opened once through FreeType from its file: symbols need neither fontconfig nor Pango,
// which start only when text is set. Never destroyed (cairo's font face keeps the FreeType face); without a
// face when the font is not installed.
struct SymbolFont {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  cairo_font_face_t* cairoFace = nullptr;
  FT_UInt glyphs[std::size(kSymbols)] = {};  // each symbol's glyph index, 0 where the font lacks it

  // The function-local static is initialised once, even with concurrent callers. Every failure
  // still returns an object: its cairoFace stays null, so symbol() answers none for every name.
  static const SymbolFont& shared() {
    static const SymbolFont* font = [] {
      auto* f = new SymbolFont;
      const auto file = symbolFontPath();
      if (!file || FT_Init_FreeType(&f->library) != 0) return f;
      if (FT_New_Face(f->library, file->c_str(), 0, &f->face) != 0) {
        // A failed open must leave no face, so that no glyph index is read and no cairo face is
        // made from it.
        f->face = nullptr;
        return f;
      }
      for (std::size_t i = 0; i < std::size(kSymbols); ++i)
        f->glyphs[i] = FT_Get_Char_Index(f->face, kSymbols[i].codepoint);
      f->cairoFace = cairo_ft_font_face_create_for_ft_face(f->face, 0);
      return f;
    }();
    return *font;
  }
};

// The options every glyph is measured and drawn with: unhinted outlines and metrics, grey antialiasing.
handles::FontOptions glyphOptions() {
  // Hinting is off for both outlines and metrics, so a glyph's size in points does not depend on
  // the device scale.
  handles::FontOptions options(cairo_font_options_create());
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
  return options;
}

handles::FontDescription fontDescription(const char* family, Font font) {
  handles::FontDescription description(pango_font_description_new());
  pango_font_description_set_family(description.get(), family);
  // An absolute size is in device units, and with the identity transform those are points. Size 13
  // becomes 13 × 1024 = 13312 Pango units.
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
  // Reached only for a value outside the enum; it keeps the function from running off its end.
  return PANGO_ALIGN_LEFT;
}

// Converts Pango units to points: 13312 becomes 13.0.
double points(int pangoUnits) {
  return static_cast<double>(pangoUnits) / PANGO_SCALE;
}

void setSource(cairo_t* cr, Color color) {
  cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
}

}  // namespace

Typesetter::Typesetter() = default;

// The context is created on first use, so Pango and fontconfig start only when text is first
// measured or drawn. Positions are not rounded to whole pixels, so glyphs keep the fractional
// positions they were measured with.
PangoContext* Typesetter::context() {
  if (!context_) {
    context_.reset(pango_font_map_create_context(pango_cairo_font_map_get_default()));
    pango_cairo_context_set_font_options(context_.get(), glyphOptions().get());
    pango_context_set_round_glyph_positions(context_.get(), FALSE);
  }
  return context_.get();
}

// The same builder serves measuring and drawing, so both see identical wrapping, alignment and
// ellipsizing for equal arguments.
handles::GObject<PangoLayout> Typesetter::textLayout(const std::string& text, Font font,
                                                     std::optional<double> width, std::optional<double> height,
                                                     TextAlignment alignment) {
  handles::GObject<PangoLayout> layout(pango_layout_new(context()));
  const auto description = fontDescription(kTextFamily, font);
  pango_layout_set_font_description(layout.get(), description.get());
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
  pango_layout_set_alignment(layout.get(), pangoAlignment(alignment));
  // WORD_CHAR breaks between words, and inside a word only when that word alone is wider than the
  // width.
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  // A missing or infinite width means no wrapping; a negative width is treated as 0. Rounding up
  // keeps a width that was itself measured from wrapping: 100.0004 pt is 102400.41 units, which
  // becomes 102401.
  if (width && std::isfinite(*width))
    pango_layout_set_width(layout.get(), static_cast<int>(std::ceil(std::max(0.0, *width) * PANGO_SCALE)));
  if (height && std::isfinite(*height)) {
    // Pango keeps the lines that fit the height (always the first) and ellipsizes the last one kept. A height
    // of 0 would mean "no limit" to Pango, so the smallest limit asks for one line.
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    // Rounding down means the text never takes more than the height. A height of 0.0005 pt gives
    // 0.512 units, which floors to 0 and is raised to 1.
    pango_layout_set_height(layout.get(), std::max(1, static_cast<int>(std::floor(*height * PANGO_SCALE))));
  }
  return layout;
}

Size Typesetter::measureText(const std::string& text, Font font, std::optional<double> width,
                             std::optional<double> height, TextAlignment alignment) {
  // Empty text measures as zero without building a layout, so Pango is not started for it.
  if (text.empty()) return {};
  const auto layout = textLayout(text, font, width, height, alignment);
  PangoRectangle logical;
  // The logical box, not the ink box, is used, so a line's height covers the font's full ascent
  // and descent whatever the glyphs.
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return {points(logical.width), points(logical.height)};
}

// The name is looked up first, then the font and the size. `!(font.size > 0)` also rejects NaN. A
// temporary scaled font with an identity device transform measures the one glyph placed at the
// origin and is destroyed straight after.
std::optional<Typesetter::Symbol> Typesetter::symbol(std::string_view name, Font font) {
  const auto* glyph = std::find_if(std::begin(kSymbols), std::end(kSymbols),
                                   [&](const SymbolGlyph& candidate) { return candidate.name == name; });
  const SymbolFont& symbolFont = SymbolFont::shared();
  if (glyph == std::end(kSymbols) || !symbolFont.cairoFace || !(font.size > 0)) return std::nullopt;
  const FT_UInt index = symbolFont.glyphs[glyph - std::begin(kSymbols)];
  if (index == 0) return std::nullopt;
  cairo_matrix_t size;
  // The font matrix makes one em equal to font.size points.
  cairo_matrix_init_scale(&size, font.size, font.size);
  cairo_matrix_t identity;
  cairo_matrix_init_identity(&identity);
  cairo_scaled_font_t* scaled =
      cairo_scaled_font_create(symbolFont.cairoFace, &size, &identity, glyphOptions().get());
  cairo_glyph_t g{index, 0, 0};
  cairo_text_extents_t extents;
  cairo_scaled_font_glyph_extents(scaled, &g, 1, &extents);
  // Errors are kept inside the scaled font, so its status is checked after measuring and before
  // the extents are trusted.
  const bool ok = cairo_scaled_font_status(scaled) == CAIRO_STATUS_SUCCESS;
  cairo_scaled_font_destroy(scaled);
  // A glyph with no ink, such as a blank, yields none. This keeps drawSymbol() from dividing by a
  // zero width or height.
  if (!ok || extents.width <= 0 || extents.height <= 0) return std::nullopt;
  // In whole 1/1024 points (Pango's unit, which text is measured in), so sums of frames stay exact.
  const auto units = [](double v) { return std::round(v * 1024) / 1024; };
  const Rect ink{units(extents.x_bearing), units(extents.y_bearing), units(extents.width), units(extents.height)};
  // Checked again because rounding can reduce a positive extent below 1/2048 point to 0.
  if (ink.width <= 0 || ink.height <= 0) return std::nullopt;
  return Symbol{index, ink};
}

// The size is the inked box only; the glyph's advance and bearings play no part in it.
std::optional<Size> Typesetter::measureSymbol(std::string_view name, Font font) {
  const auto found = symbol(name, font);
  if (!found) return std::nullopt;
  return Size{found->ink.width, found->ink.height};
}

void Typesetter::drawText(cairo_t* cr, const std::string& text, Font font, Rect frame,
                          TextAlignment alignment, Color color) {
  if (text.empty()) return;
  // Pango takes cr's target and transformation before the layout is built, so glyphs are laid out
  // for the device they will be drawn on.
  pango_cairo_update_context(cr, context_.get());
  // The frame's width and height are passed as the limits, so the text wraps and ellipsizes as it
  // did when its frame was measured.
  const auto layout = textLayout(text, font, frame.width, frame.height, alignment);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  cairo_save(cr);
  // Subtracting the logical origin puts the logical box's top-left corner at the frame's corner. A
  // logical.x of 1024 units (1 pt) starts the layout 1 pt further left.
  cairo_move_to(cr, frame.x - points(logical.x), frame.y - points(logical.y));
  setSource(cr, color);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

// Maps the ink box onto the frame: move to the frame, scale by frame/ink on each axis, then shift
// by the ink's origin. With ink 10×12 at (1, −11) and frame 20×24 at (5, 5), the scale is 2 on
// each axis and the ink corner (1, −11) lands on (5, 5).
void Typesetter::drawSymbol(cairo_t* cr, std::string_view name, Font font, Rect frame, Color color) {
  // A frame with no area would scale the glyph by zero or by a negative factor, so nothing is
  // drawn.
  if (frame.width <= 0 || frame.height <= 0) return;
  const auto found = symbol(name, font);
  if (!found) return;
  const Rect ink = found->ink;
  cairo_save(cr);
  cairo_translate(cr, frame.x, frame.y);
  cairo_scale(cr, frame.width / ink.width, frame.height / ink.height);
  cairo_translate(cr, -ink.x, -ink.y);
  // The face, size and options match those symbol() measured with, so the ink box drawn here is
  // the one that was measured, before the frame scaling.
  cairo_set_font_face(cr, SymbolFont::shared().cairoFace);
  cairo_set_font_size(cr, font.size);
  cairo_set_font_options(cr, glyphOptions().get());
  setSource(cr, color);
  const cairo_glyph_t glyph{found->glyph, 0, 0};
  cairo_show_glyphs(cr, &glyph, 1);
  cairo_restore(cr);
}

}  // namespace platform::ui::detail
