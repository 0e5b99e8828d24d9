#pragma once

#include <memory>

#include "platform/intents/AppIntent.hpp"
#include "platform/ui/Geometry.hpp"
#include "platform/ui/Layout.hpp"
#include "platform/ui/RasterImage.hpp"
#include "platform/ui/View.hpp"

namespace platform::ui {

// Draws a laid-out tree into a transparent image of `size` points at `scale` pixels per point (the image is
// size × scale pixels, rounded). Bitmaps are decoded at the pixel size they are drawn at. Throws
// platform::Error for a scale that is not positive or an image too large to make.
RasterImage render(const LayoutNode& root, Size size, double scale);
// Lays the view out in `size` and draws it.
RasterImage render(const View& view, Size size, double scale);

// The intent of the topmost button whose frame holds `point` (in points); nullptr when there is none.
std::shared_ptr<intents::AppIntent> hitTest(const LayoutNode& root, Point point);

}  // namespace platform::ui
