/*
 * Gives GoogleTest readable printing for the platform::ui geometry types; it finds these PrintTo
 * overloads by argument-dependent lookup in the types' own namespace.
 */
#pragma once

// Readable geometry in test failure messages.

#include <ostream>

#include "platform/ui/Geometry.hpp"

namespace platform::ui {

inline void PrintTo(const Rect& r, std::ostream* os) {
  *os << "{" << r.x << ", " << r.y << ", " << r.width << "x" << r.height << "}";
}
inline void PrintTo(const Size& s, std::ostream* os) {
  *os << s.width << "x" << s.height;
}
inline void PrintTo(const Point& p, std::ostream* os) {
  *os << "(" << p.x << ", " << p.y << ")";
}
inline void PrintTo(const PixelSize& s, std::ostream* os) {
  *os << s.width << "x" << s.height << " px";
}

}  // namespace platform::ui
