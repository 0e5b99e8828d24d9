/*
 * Averages straight-alpha RGBA8 source rows into premultiplied ARGB32 target rows using integer
 * area weights. addRow spreads one source row across the target columns in columns_, then adds it
 * into sums_, weighted by its vertical overlap. writeRow turns sums_ into pixels once a target row
 * is covered.
 */
#include "platform/ui/AreaScaler.hpp"

#include <algorithm>
#include <cstring>

namespace platform::ui::detail {

void AreaScaler::addRow() {
  if (targetY_ >= target_.height) return;
  std::fill(columns_.begin(), columns_.end(), 0);
  // A source pixel spans target.width units and a target column spans source.width units. With 5
  // source pixels and 2 target pixels, pixels 0 and 1 each add weight 2 to column 0, pixel 2 adds
  // 1 to each column, and each column's weights total 5.
  const std::uint64_t sourceLength = static_cast<std::uint64_t>(target_.width);
  const std::uint64_t targetLength = static_cast<std::uint64_t>(source_.width);
  std::uint64_t* column = columns_.data();
  std::uint64_t start = 0, columnEnd = targetLength;
  const std::uint8_t* pixel = row_.data();
  for (int x = 0; x < source_.width; ++x, pixel += 4) {
    const std::uint64_t alpha = pixel[3];
    const std::uint64_t values[4] = {pixel[0] * alpha, pixel[1] * alpha, pixel[2] * alpha, alpha * 255};
    const std::uint64_t end = start + sourceLength;
    if (end <= columnEnd) {
      add(column, values, sourceLength);
    } else {  // the pixel straddles two target columns (a source pixel is never longer than a target pixel)
      add(column, values, columnEnd - start);
      add(column + 4, values, end - columnEnd);
    }
    if (end >= columnEnd) {
      column += 4;
      columnEnd += targetLength;
    }
    start = end;
  }

  const std::uint64_t rowLength = static_cast<std::uint64_t>(target_.height);
  const std::uint64_t end = rowStart_ + rowLength;
  if (end <= rowEnd_) {
    addColumns(rowLength);
  } else {
    addColumns(rowEnd_ - rowStart_);
    writeRow();
    addColumns(end - rowEnd_);
  }
  // A source row that ends exactly on a target row's edge completes that row here. A row that
  // crosses the edge already completed it above. In both cases the edge then moves on by
  // source.height units.
  if (end == rowEnd_) writeRow();
  if (end >= rowEnd_) rowEnd_ += static_cast<std::uint64_t>(source_.height);
  rowStart_ = end;
}

void AreaScaler::writeRow() {
  const std::uint64_t total = static_cast<std::uint64_t>(source_.width) * source_.height * 255;
  auto mean = [total](std::uint64_t sum) { return static_cast<std::uint32_t>((sum + total / 2) / total); };
  unsigned char* out = pixels_ + static_cast<std::ptrdiff_t>(targetY_) * stride_;
  for (std::size_t i = 0; i < sums_.size(); i += 4, out += 4) {
    // Colour never exceeds alpha: each colour sum is at most the alpha sum, and rounding keeps the order.
    const std::uint32_t argb =
        (mean(sums_[i + 3]) << 24) | (mean(sums_[i]) << 16) | (mean(sums_[i + 1]) << 8) | mean(sums_[i + 2]);
    std::memcpy(out, &argb, sizeof argb);
  }
  std::fill(sums_.begin(), sums_.end(), 0);
  ++targetY_;
}

}  // namespace platform::ui::detail
