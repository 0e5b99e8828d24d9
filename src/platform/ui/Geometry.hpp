/*
 * Plain value types for layout: points, sizes and rectangles in points, whole-pixel sizes, edge
 * insets, edge sets and alignments. Each compares member by member, and the named Edge::Set and
 * Alignment values are constexpr, so they can be used in constant expressions.
 */
#pragma once

#include <algorithm>
#include <cstdint>

namespace platform::ui {

// Lengths are in points; a renderer maps them to pixels by its scale factor.
struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  // midX and midY give the centre: x 10 with width 4 gives 12.
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  Size size() const { return {width, height}; }
  // Half-open: a point on the minimum edge is inside, but one on maxX or maxY is not, so two rects
  // sharing an edge never both contain a point. A rect with zero or negative width or height
  // contains no point.
  bool contains(Point p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A size in whole pixels.
struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct EdgeInsets {
  double top = 0;
  double leading = 0;
  double bottom = 0;
  double trailing = 0;
  // Exact comparison of doubles, so a tiny nonzero inset does not count as zero.
  bool isZero() const { return top == 0 && leading == 0 && bottom == 0 && trailing == 0; }
  friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

// The four edges of a rectangle, and sets of them. Layout is left to right: leading is left.
struct Edge {
  class Set {
   public:
    static const Set top, leading, bottom, trailing, horizontal, vertical, all;

    // True only when every edge of other is in this set. all.contains(horizontal) holds,
    // horizontal.contains(all) does not, and vertical against top | leading is false despite
    // sharing top.
    constexpr bool contains(Set other) const { return (bits_ & other.bits_) == other.bits_; }
    constexpr Set operator|(Set other) const { return Set(static_cast<std::uint8_t>(bits_ | other.bits_)); }
    friend constexpr bool operator==(Set, Set) = default;

   private:
    // Private, so the only sets are the named constants and unions made from them with |.
    constexpr explicit Set(std::uint8_t bits) : bits_(bits) {}
    std::uint8_t bits_;
  };
};

// Each edge owns one bit, so a union is an OR and contains tests bits; horizontal is leading plus
// trailing, vertical is top plus bottom.
inline constexpr Edge::Set Edge::Set::top{1};
inline constexpr Edge::Set Edge::Set::leading{2};
inline constexpr Edge::Set Edge::Set::bottom{4};
inline constexpr Edge::Set Edge::Set::trailing{8};
inline constexpr Edge::Set Edge::Set::horizontal{2 | 8};
inline constexpr Edge::Set Edge::Set::vertical{1 | 4};
inline constexpr Edge::Set Edge::Set::all{15};

enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom };

// Where a child sits inside a larger frame.
struct Alignment {
  // A default Alignment centres on both axes, equal to Alignment::center.
  HorizontalAlignment horizontal = HorizontalAlignment::center;
  VerticalAlignment vertical = VerticalAlignment::center;

  static const Alignment topLeading, top, topTrailing, leading, center, trailing, bottomLeading, bottom,
      bottomTrailing;
  friend constexpr bool operator==(const Alignment&, const Alignment&) = default;
};

inline constexpr Alignment Alignment::topLeading{HorizontalAlignment::leading, VerticalAlignment::top};
inline constexpr Alignment Alignment::top{HorizontalAlignment::center, VerticalAlignment::top};
inline constexpr Alignment Alignment::topTrailing{HorizontalAlignment::trailing, VerticalAlignment::top};
inline constexpr Alignment Alignment::leading{HorizontalAlignment::leading, VerticalAlignment::center};
inline constexpr Alignment Alignment::center{HorizontalAlignment::center, VerticalAlignment::center};
inline constexpr Alignment Alignment::trailing{HorizontalAlignment::trailing, VerticalAlignment::center};
inline constexpr Alignment Alignment::bottomLeading{HorizontalAlignment::leading, VerticalAlignment::bottom};
inline constexpr Alignment Alignment::bottom{HorizontalAlignment::center, VerticalAlignment::bottom};
inline constexpr Alignment Alignment::bottomTrailing{HorizontalAlignment::trailing,
                                                     VerticalAlignment::bottom};

}  // namespace platform::ui
