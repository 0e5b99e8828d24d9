#include "platform/foundation/Random.hpp"

#include <sys/random.h>
#include <cerrno>
#include <random>

namespace platform {

std::uint64_t systemRandomWord() {
  std::uint64_t word = 0;
  auto* out = reinterpret_cast<unsigned char*>(&word);
  std::size_t filled = 0;
  while (filled < sizeof word) {
    const ssize_t n = getrandom(out + filled, sizeof word - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No getrandom (very old kernel or a filtered system call): the library's own source.
      std::random_device device;
      return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }
  }
  return word;
}

}  // namespace platform
