#pragma once

#include <concepts>
#include <cstdint>
#include <limits>

namespace platform {

// One 64-bit word from the system's random source (getrandom, std::random_device where that is unavailable).
std::uint64_t systemRandomWord();

// A uniformly distributed integer in [0, upperBound), upperBound > 0, from the 64-bit words of `next`.
// A plain remainder would favour the low results whenever upperBound does not divide 2^64; the words below
// 2^64 mod upperBound are therefore rejected and drawn again, which leaves every result equally likely.
template <class Source>
requires std::invocable<Source&> && std::convertible_to<std::invoke_result_t<Source&>, std::uint64_t>
    std::uint64_t uniformBelow(std::uint64_t upperBound, Source&& next) {
  // 2^64 mod upperBound, computed in 64 bits: (2^64 - upperBound) mod upperBound.
  const std::uint64_t threshold = (std::numeric_limits<std::uint64_t>::max() - upperBound + 1) % upperBound;
  for (;;) {
    const std::uint64_t word = next();
    if (word >= threshold) return word % upperBound;
  }
}

// A uniformly distributed integer in [0, upperBound) from the system's random source; upperBound > 0.
inline std::uint64_t randomBelow(std::uint64_t upperBound) {
  return uniformBelow(upperBound, systemRandomWord);
}

}  // namespace platform
