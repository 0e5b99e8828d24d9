#pragma once

#include <string_view>

namespace platform {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// The empty text is valid.
bool isValidUTF8(std::string_view bytes) noexcept;

}  // namespace platform
