#pragma once

// Inputs and the view of the benchmarks: large encoded images made on the spot (never committed) and a view
// shaped like the widget's entry view with an image.

#include <string_view>

#include "platform/foundation/Data.hpp"
#include "platform/ui/View.hpp"

namespace lumora::bench {

// An opaque photo-like image (smooth gradients with soft waves) encoded as "jpeg" (quality 90) or "png".
platform::Data makeImage(int width, int height, std::string_view format);

// A fitted bitmap with a capsule bar of two symbol buttons in its bottom-trailing corner, clipped, on the
// widget's container background.
platform::ui::View entryLikeView(const platform::ui::BitmapImage& image);

}  // namespace lumora::bench
