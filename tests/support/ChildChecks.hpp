#pragma once

#include <functional>

namespace lumora::test {

// For death-test children: runs `checks`, writes every failure they record (from any thread, an escaping
// exception included) to standard error, which the parent shows, and ends the child with status 0 when none
// failed, 1 otherwise. Pair it with EXPECT_EXIT(..., ::testing::ExitedWithCode(0), "").
[[noreturn]] void runChecksAndExit(const std::function<void()>& checks);

}  // namespace lumora::test
