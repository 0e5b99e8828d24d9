/*
 * Runs gtest checks inside a death-test child, captures every failure they report, prints each one
 * to stderr and turns the count into the exit status.
 */
#include "support/ChildChecks.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

namespace lumora::test {

void runChecksAndExit(const std::function<void()>& checks) {
  int failed = 0;
  {
    ::testing::TestPartResultArray results;
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    try {
      checks();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    for (int i = 0; i < results.size(); ++i) {
      const auto& f = results.GetTestPartResult(i);
      if (!f.failed()) continue;
      ++failed;
      std::fprintf(stderr, "%s:%d: %s\n", f.file_name() ? f.file_name() : "?", f.line_number(), f.message());
    }
  }
  std::fflush(stderr);
  // _Exit runs no atexit handlers and flushes no streams, which is why stderr is flushed just
  // before it.
  std::_Exit(failed == 0 ? 0 : 1);
}

}  // namespace lumora::test
