/*
 * Writes a fatal message and exits; stdout is flushed first so earlier output appears before the
 * message.
 */
#include "platform/foundation/Fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace platform {

void fatalError(std::string_view message) noexcept {
  std::fflush(stdout);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace platform
