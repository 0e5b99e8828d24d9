#include "platform/ui/Render.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/foundation/Error.hpp"
#include "platform/ui/Handles.hpp"
#include "platform/ui/Typesetter.hpp"
#include "platform/ui/ViewNode.hpp"

namespace platform::ui {
namespace {

using namespace detail;

// The label colour of the light appearance: what text and symbols are drawn in without a foreground colour.
constexpr Color kLabelColor{0, 0, 0, 0.85};

// The thin material: how far it blurs (standard deviation, in points) and how much white it lays over the
// blur.
constexpr double kMaterialBlur = 8;
constexpr double kMaterialLightening = 0.35;

// A box blur of premultiplied ARGB32 pixels along rows (step 1) or columns (step = row length), three passes
// of which approach a Gaussian with a standard deviation of about `radius`.
void boxBlurLine(std::uint32_t* pixels, int count, std::ptrdiff_t step, int radius,
                 std::vector<std::uint32_t>& line) {
  line.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) line[static_cast<std::size_t>(i)] = pixels[i * step];
  auto at = [&](int i) { return line[static_cast<std::size_t>(std::clamp(i, 0, count - 1))]; };
  std::uint32_t sum[4] = {0, 0, 0, 0};
  auto add = [&](std::uint32_t p, int sign) {
    for (int c = 0; c < 4; ++c) sum[c] += static_cast<std::uint32_t>(sign) * ((p >> (8 * c)) & 0xff);
  };
  for (int i = -radius; i <= radius; ++i) add(at(i), 1);
  const std::uint32_t window = static_cast<std::uint32_t>(2 * radius + 1);
  for (int i = 0; i < count; ++i) {
    std::uint32_t out = 0;
    for (int c = 0; c < 4; ++c) out |= ((sum[c] + window / 2) / window) << (8 * c);
    pixels[i * step] = out;
    add(at(i - radius), -1);
    add(at(i + radius + 1), 1);
  }
}

void blur(cairo_surface_t* surface, int radius) {
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const std::ptrdiff_t stride = cairo_image_surface_get_stride(surface) / 4;
  auto* pixels = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface));
  std::vector<std::uint32_t> line;
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < height; ++y) boxBlurLine(pixels + y * stride, width, 1, radius, line);
    for (int x = 0; x < width; ++x) boxBlurLine(pixels + x, height, stride, radius, line);
  }
  cairo_surface_mark_dirty(surface);
}

// A rectangle whose corners are curves running `runX` along the top and bottom edges and `runY` along the
// sides. The curve's handles lie on the edges, `handleX` and `handleY` of the runs from the corner's ends.
void addRoundedPath(cairo_t* cr, Rect r, double runX, double runY, double handleX, double handleY) {
  const double x0 = r.minX(), x1 = r.maxX(), y0 = r.minY(), y1 = r.maxY();
  const double hx = runX * handleX, hy = runY * handleY;
  cairo_new_path(cr);
  cairo_move_to(cr, x0 + runX, y0);
  cairo_line_to(cr, x1 - runX, y0);
  cairo_curve_to(cr, x1 - runX + hx, y0, x1, y0 + runY - hy, x1, y0 + runY);
  cairo_line_to(cr, x1, y1 - runY);
  cairo_curve_to(cr, x1, y1 - runY + hy, x1 - runX + hx, y1, x1 - runX, y1);
  cairo_line_to(cr, x0 + runX, y1);
  cairo_curve_to(cr, x0 + runX - hx, y1, x0, y1 - runY + hy, x0, y1 - runY);
  cairo_line_to(cr, x0, y0 + runY);
  cairo_curve_to(cr, x0, y0 + runY - hy, x0 + runX - hx, y0, x0 + runX, y0);
  cairo_close_path(cr);
}

// A capsule: fully rounded ends along the longer side. Continuous corners start bending earlier on the long
// edges and ease into the ends, where circular ends meet the edges abruptly.
void addCapsulePath(cairo_t* cr, Rect r, RoundedCornerStyle style) {
  constexpr double kCircle = 0.5523;  // handle length of a quarter circle drawn as one cubic
  const double radius = std::min(r.width, r.height) / 2;
  if (style == RoundedCornerStyle::circular) {
    addRoundedPath(cr, r, radius, radius, kCircle, kCircle);
    return;
  }
  const double lead = std::min(radius * 0.3, std::abs(r.width - r.height) / 2);
  const bool wide = r.width >= r.height;
  const double runX = wide ? radius + lead : radius, runY = wide ? radius : radius + lead;
  addRoundedPath(cr, r, runX, runY, wide ? 0.6 : kCircle, wide ? kCircle : 0.6);
}

class Painter {
 public:
  Painter(RasterImage& target, double scale)
      : target_(target), context_(cairo_create(target.surface())), scale_(scale) {
    cairo_scale(context_.get(), scale, scale);
  }

  void draw(const LayoutNode& node) {
    if (!node.node) return;
    std::visit([&](const auto& value) { draw(value, node); }, node.node->value);
  }

 private:
  cairo_t* cr() { return context_.get(); }

  void drawChildren(const LayoutNode& node) {
    for (const LayoutNode& child : node.children) draw(child);
  }

  template <class Other>
  void draw(const Other&, const LayoutNode& node) {
    drawChildren(node);
  }

  void draw(const ColorNode& color, const LayoutNode& node) {
    cairo_rectangle(cr(), node.frame.x, node.frame.y, node.frame.width, node.frame.height);
    cairo_set_source_rgba(cr(), color.color.r, color.color.g, color.color.b, color.color.a);
    cairo_fill(cr());
  }

  void draw(const TextNode& text, const LayoutNode& node) {
    const Environment& env = node.environment;
    typesetter_.drawText(cr(), text.text, env.font, node.frame, env.multilineTextAlignment,
                         env.foregroundColor.value_or(kLabelColor));
  }

  void draw(const ImageNode& image, const LayoutNode& node) {
    const Rect frame = node.frame;
    if (frame.width <= 0 || frame.height <= 0) return;
    if (const auto* symbol = std::get_if<SymbolSource>(&image.source)) {
      typesetter_.drawSymbol(cr(), symbol->name, node.environment.font, frame,
                             node.environment.foregroundColor.value_or(kLabelColor));
      return;
    }
    if (!node.bitmap) return;
    const PixelSize own = node.bitmap->pixelSize();
    const PixelSize shown{static_cast<int>(std::ceil(frame.width * scale_)),
                          static_cast<int>(std::ceil(frame.height * scale_))};
    if (image.capInsets.isZero()) {
      if (const auto raster = node.bitmap->rasterize(shown))
        paint(*raster, {0, 0, static_cast<double>(raster->width()), static_cast<double>(raster->height())},
              frame);
      return;
    }
    // With cap insets the image keeps its proportions inside each of nine parts: decode it whole at the
    // larger of the two scales it is drawn at (never above its own size).
    const double factor = std::min(1.0, std::max(static_cast<double>(shown.width) / own.width,
                                                 static_cast<double>(shown.height) / own.height));
    const auto raster = node.bitmap->rasterize(
        {static_cast<int>(std::ceil(own.width * factor)), static_cast<int>(std::ceil(own.height * factor))});
    if (!raster) return;
    drawNineParts(*raster, node.bitmap->size(), image.capInsets, frame);
  }

  // Paints `source` (a rectangle of the raster, in its pixels) scaled into `target` (in points).
  void paint(const RasterImage& raster, Rect source, Rect target) {
    if (source.width <= 0 || source.height <= 0 || target.width <= 0 || target.height <= 0) return;
    cairo_save(cr());
    cairo_rectangle(cr(), target.x, target.y, target.width, target.height);
    cairo_clip(cr());
    cairo_translate(cr(), target.x, target.y);
    cairo_scale(cr(), target.width / source.width, target.height / source.height);
    cairo_set_source_surface(cr(), raster.surface(), -source.x, -source.y);
    cairo_pattern_set_filter(cairo_get_source(cr()), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr()), CAIRO_EXTEND_PAD);
    cairo_paint(cr());
    cairo_restore(cr());
  }

  void drawNineParts(const RasterImage& raster, Size own, EdgeInsets caps, Rect frame) {
    const double toPixels = raster.width() / own.width;
    // Caps keep their size unless the frame is too small for both, when they share it.
    auto fit = [](double a, double b, double available) {
      const double total = a + b;
      return total > available && total > 0 ? std::make_pair(a * available / total, b * available / total)
                                            : std::make_pair(a, b);
    };
    const auto [left, right] = fit(caps.leading, caps.trailing, frame.width);
    const auto [top, bottom] = fit(caps.top, caps.bottom, frame.height);
    const double sourceX[] = {0, caps.leading, own.width - caps.trailing, own.width};
    const double sourceY[] = {0, caps.top, own.height - caps.bottom, own.height};
    const double targetX[] = {frame.minX(), frame.minX() + left, frame.maxX() - right, frame.maxX()};
    const double targetY[] = {frame.minY(), frame.minY() + top, frame.maxY() - bottom, frame.maxY()};
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 3; ++column)
        paint(raster,
              {sourceX[column] * toPixels, sourceY[row] * toPixels,
               (sourceX[column + 1] - sourceX[column]) * toPixels,
               (sourceY[row + 1] - sourceY[row]) * toPixels},
              {targetX[column], targetY[row], targetX[column + 1] - targetX[column],
               targetY[row + 1] - targetY[row]});
  }

  void draw(const BackgroundNode&, const LayoutNode& node) {
    drawThinMaterial(node.frame);
    drawChildren(node);
  }

  // Blurs what has been drawn beneath the frame and lightens it, within the current clip.
  void drawThinMaterial(Rect frame) {
    cairo_surface_t* surface = target_.surface();
    const int radius = std::max(1, static_cast<int>(std::lround(kMaterialBlur * scale_)));
    // Blur a margin around the frame too, so that its edges take in what lies beside it.
    const int x0 = std::max(0, static_cast<int>(std::floor(frame.minX() * scale_)) - 3 * radius);
    const int y0 = std::max(0, static_cast<int>(std::floor(frame.minY() * scale_)) - 3 * radius);
    const int x1 = std::min(target_.width(), static_cast<int>(std::ceil(frame.maxX() * scale_)) + 3 * radius);
    const int y1 =
        std::min(target_.height(), static_cast<int>(std::ceil(frame.maxY() * scale_)) + 3 * radius);
    if (x1 > x0 && y1 > y0) {
      cairo_surface_flush(surface);
      RasterImage backdrop(x1 - x0, y1 - y0);
      {
        const handles::Context copy(cairo_create(backdrop.surface()));
        cairo_set_source_surface(copy.get(), surface, -x0, -y0);
        cairo_set_operator(copy.get(), CAIRO_OPERATOR_SOURCE);
        cairo_paint(copy.get());
      }
      blur(backdrop.surface(), radius);
      cairo_save(cr());
      cairo_rectangle(cr(), frame.x, frame.y, frame.width, frame.height);
      cairo_clip(cr());
      cairo_identity_matrix(cr());
      cairo_set_source_surface(cr(), backdrop.surface(), x0, y0);
      cairo_set_operator(cr(), CAIRO_OPERATOR_SOURCE);
      cairo_paint(cr());
      cairo_restore(cr());
    }
    cairo_rectangle(cr(), frame.x, frame.y, frame.width, frame.height);
    cairo_set_source_rgba(cr(), 1, 1, 1, kMaterialLightening);
    cairo_fill(cr());
  }

  void draw(const ClipNode& clip, const LayoutNode& node) {
    cairo_save(cr());
    if (const auto* capsule = std::get_if<Capsule>(&clip.shape)) {
      addCapsulePath(cr(), node.frame, capsule->style);
    } else {
      cairo_new_path(cr());
      cairo_rectangle(cr(), node.frame.x, node.frame.y, node.frame.width, node.frame.height);
    }
    cairo_set_antialias(cr(), clip.antialiased ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_clip(cr());
    cairo_set_antialias(cr(), CAIRO_ANTIALIAS_DEFAULT);
    drawChildren(node);
    cairo_restore(cr());
  }

  RasterImage& target_;
  handles::Context context_;
  double scale_;
  Typesetter typesetter_;
};

}  // namespace

RasterImage render(const LayoutNode& root, Size size, double scale) {
  if (!(scale > 0) || !std::isfinite(scale)) throw Error("platform.ui", 6, "Invalid scale factor");
  const double width = std::round(size.width * scale), height = std::round(size.height * scale);
  if (!(width >= 0 && height >= 0 && width <= 32767 && height <= 32767))
    throw Error("platform.ui", 1, "Invalid image size");
  RasterImage image(static_cast<int>(width), static_cast<int>(height));
  Painter(image, scale).draw(root);
  cairo_surface_flush(image.surface());
  return image;
}

RasterImage render(const View& view, Size size, double scale) {
  return render(layout(view, size), size, scale);
}

std::shared_ptr<intents::AppIntent> hitTest(const LayoutNode& node, Point point) {
  // Clipped content takes no hits outside its clip.
  if (node.type == "Clip" && !node.frame.contains(point)) return nullptr;
  for (auto child = node.children.rbegin(); child != node.children.rend(); ++child)
    if (auto intent = hitTest(*child, point)) return intent;
  if (node.intent && node.frame.contains(point)) return node.intent;
  return nullptr;
}

}  // namespace platform::ui
