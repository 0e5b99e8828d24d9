#pragma once

#include <algorithm>
#include <variant>

namespace platform::ui {

// A colour in sRGB with straight (not premultiplied) alpha, each component in 0...1.
struct Color {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 1;

  // The same colour with its alpha multiplied by `value` (clamped to 0...1).
  constexpr Color opacity(double value) const { return {r, g, b, a * std::clamp(value, 0.0, 1.0)}; }

  // The system colours of the light appearance.
  static const Color gray, orange, green, red;
  friend constexpr bool operator==(const Color&, const Color&) = default;
};

inline constexpr Color Color::gray{142 / 255.0, 142 / 255.0, 147 / 255.0, 1};
inline constexpr Color Color::orange{255 / 255.0, 149 / 255.0, 0, 1};
inline constexpr Color Color::green{40 / 255.0, 205 / 255.0, 65 / 255.0, 1};
inline constexpr Color Color::red{255 / 255.0, 59 / 255.0, 48 / 255.0, 1};

// A text style with its point size. Text is set in DejaVu Sans; symbols take the size alone.
struct Font {
  double size = 13;

  static const Font largeTitle, body, caption;
  friend constexpr bool operator==(const Font&, const Font&) = default;
};

inline constexpr Font Font::largeTitle{26};
inline constexpr Font Font::body{13};
inline constexpr Font Font::caption{10};

// How the lines of a multi-line text line up with each other.
enum class TextAlignment { leading, center, trailing };

// A translucent backdrop: it blurs and lightens what lies beneath it.
enum class Material { thin };

enum class RoundedCornerStyle { circular, continuous };

// Shapes a view can be clipped to, filling the view's bounds.
struct Rectangle {};
struct Capsule {
  RoundedCornerStyle style = RoundedCornerStyle::circular;
};
using Shape = std::variant<Rectangle, Capsule>;

// How a resizable image fills a frame other than its own size.
enum class ResizingMode { stretch };

// The button style that draws the label as it is, with no bezel of its own.
struct PlainButtonStyle {};

// Where a container background goes: behind the whole widget.
enum class ContainerBackgroundPlacement { widget };

}  // namespace platform::ui
