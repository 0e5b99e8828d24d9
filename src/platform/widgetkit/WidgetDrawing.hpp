#pragma once

// How the host lays out and draws a widget's view: inside the default content margins, in the widget's
// rounded shape.

#include "platform/ui/Geometry.hpp"
#include "platform/ui/Layout.hpp"
#include "platform/ui/RasterImage.hpp"
#include "platform/ui/View.hpp"
#include "platform/widgetkit/WidgetFamily.hpp"

namespace platform::widgetkit {

// The margins the host leaves around a widget's content on every edge, in points; the container background
// still fills the whole widget.
inline constexpr double kDefaultContentMargin = 16;
// The corner radius of the widget's rounded shape, in points.
inline constexpr double kWidgetCornerRadius = 22;

// Lays a view out as the host shows it in the family's size, inside the default content margins.
ui::LayoutNode layoutWidget(const ui::View& view, WidgetFamily family);

// Draws a laid-out widget at `scale` pixels per point: the picture has the widget's rounded shape and is
// transparent outside it. Throws platform::Error as ui::render does.
ui::RasterImage drawWidget(const ui::LayoutNode& tree, WidgetFamily family, double scale);

}  // namespace platform::widgetkit
