/*
 * Checks that the standard-error log sink turns a hostile string into exactly one output line. The
 * check runs in a death-test child through runChecksAndExit, so redirecting descriptor 2 and
 * changing the logging config cannot affect the parent test process. The child exits 0 when all
 * checks pass.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/log/Logger.hpp"
#include "support/ChildChecks.hpp"
#include "support/Fixtures.hpp"

using namespace std::string_literals;
using platform::log::Level;
using platform::log::Logger;

// Text from outside, shown in full, still makes exactly one line on standard error: control characters arrive
// escaped, and nothing after a NUL is lost.
TEST(StderrSink, OneCallWritesOneLine) {
  if (std::filesystem::exists("/run/systemd/journal/socket"))
    GTEST_SKIP() << "the default sink is the journal on this machine";
  EXPECT_EXIT(
      lumora::test::runChecksAndExit([] {
        const lumora::test::TempDir dir;
        const auto file = dir.path() / "stderr";
        // Keeps the original stderr so it can be restored before the file is read and before gtest
        // writes its own output.
        const int saved = dup(STDERR_FILENO);
        const int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(target, 0);
        dup2(target, STDERR_FILENO);
        close(target);

        // The message is expected in full below, so this config must let %s show its text rather
        // than <private>.
        platform::log::setConfig({Level::debug, true});
        const Logger logger("sub", "Cat");
        // The s suffix makes a std::string that keeps the NUL and the bytes after it; a plain
        // literal would stop at the NUL.
        const std::string hostile = "a\nforged line\r\x1b[31mred\x1b[0m\x01\x7f\tend\0after"s;
        LOG_ERROR(logger, "server said: %s", hostile);
        // Flushes before fd 2 is restored so buffered output reaches the file and not the
        // terminal.
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);

        std::ifstream in(file, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
        EXPECT_EQ(written.back(), '\n');
        // Every byte but the final newline must be printable: no control character and no DEL.
        EXPECT_TRUE(std::none_of(written.begin(), written.end() - 1, [](char c) {
          return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        })) << written;
        EXPECT_NE(written.find(R"(server said: a\nforged line\r\x1b[31mred\x1b[0m\x01\x7f\tend\x00after)"),
                  std::string::npos)
            << written;
      }),
      ::testing::ExitedWithCode(0), "");
}
