#pragma once

#include <string_view>

namespace platform {

// Stops the process on a configuration fault: writes the message as one line on standard error and exits
// with status 2, running no static destructors (the caller may be inside a once-initialisation).
[[noreturn]] void fatalError(std::string_view message) noexcept;

}  // namespace platform
