#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Random.hpp"

namespace {

// Hands out scripted words and counts how many were drawn.
struct Script {
  std::vector<std::uint64_t> words;
  std::size_t drawn = 0;
  std::uint64_t operator()() { return words.at(drawn++); }
};

TEST(UniformBelow, RejectsTheWordsThatWouldBiasTheRemainder) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  struct Case {
    std::uint64_t bound;
    std::vector<std::uint64_t> words;
    std::uint64_t expected;
    std::size_t drawn;
  };
  const std::vector<Case> cases = {
      {3, {0, 5}, 2, 2},  // 2^64 mod 3 = 1: the word 0 is rejected
      {3, {1}, 1, 1},
      {kHalf + 1, {0, kHalf - 2, kHalf - 1}, kHalf - 1, 3},  // 2^64 mod (2^63 + 1) = 2^63 - 1
      {kHalf + 1, {kMax}, kHalf - 2, 1},
      {8, {0}, 0, 1},  // a power of two divides 2^64: nothing is rejected
      {1, {kMax}, 0, 1},
      {kMax, {0, kMax}, 0, 2},  // 2^64 mod (2^64 - 1) = 1: only the word 0 is rejected
  };
  for (const auto& c : cases) {
    Script script{c.words};
    EXPECT_EQ(platform::uniformBelow(c.bound, script), c.expected) << c.bound;
    EXPECT_EQ(script.drawn, c.drawn) << c.bound;
  }
}

TEST(UniformBelow, SystemSourceStaysBelowTheBound) {
  std::vector<int> counts(5);
  for (int i = 0; i < 500; ++i) {
    const auto v = platform::randomBelow(5);
    ASSERT_LT(v, 5u);
    ++counts[v];
  }
  for (int c : counts) EXPECT_GT(c, 0);
}

}  // namespace
