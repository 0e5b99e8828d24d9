/*
 * Lays a widget's view out at its family's point size and rasterizes it with the widget's rounded
 * corners cut away to transparency.
 */
#include "platform/widgetkit/WidgetDrawing.hpp"

#include <algorithm>
#include <cmath>

#include <cairo.h>

#include "platform/ui/Render.hpp"

namespace platform::widgetkit {

ui::LayoutNode layoutWidget(const ui::View& view, WidgetFamily family) {
  const PointSize size = pointSize(family);
  constexpr double m = kDefaultContentMargin;
  // The layout is inset by kDefaultContentMargin on every side.
  return ui::layout(view, {size.width, size.height}, ui::EdgeInsets{m, m, m, m});
}

ui::RasterImage drawWidget(const ui::LayoutNode& tree, WidgetFamily family, double scale) {
  const PointSize size = pointSize(family);
  ui::RasterImage image = ui::render(tree, {size.width, size.height}, scale);
  // Clear what lies outside the rounded shape: the whole picture and the shape together, filled even-odd.
  cairo_t* cr = cairo_create(image.surface());
  // Scaling first lets the path below be drawn in points, whatever the pixel scale.
  cairo_scale(cr, scale, scale);
  const double r = std::min(kWidgetCornerRadius, std::min(size.width, size.height) / 2);
  const double w = size.width, h = size.height;
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_new_sub_path(cr);
  cairo_arc(cr, w - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, w - r, h - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  // With even-odd filling, points inside the rounded shape are covered twice, by the rectangle and
  // the shape, and stay untouched. Only the four corners, covered once, are cleared to
  // transparent.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_fill(cr);
  cairo_destroy(cr);
  // Flushes Cairo's pending drawing so that code reading the surface's pixels directly sees the
  // cleared corners.
  cairo_surface_flush(image.surface());
  return image;
}

}  // namespace platform::widgetkit
