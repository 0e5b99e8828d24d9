/*
 * Tests how UserDefaults finds and reads a suite's preferences.json, with XDG_CONFIG_HOME and HOME
 * set per case through ScopedEnv and files placed in a TempDir. It checks path resolution and the
 * rejection of bad suite names, along with string array lookups. It also checks that each open
 * reads the file as it is then and writes nothing, and that unreadable files open as empty domains
 * while logging exactly one error.
 */
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/preferences/UserDefaults.hpp"
#include "platform/log/Logger.hpp"
#include "support/Fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using lumora::test::TempDir;
using platform::UserDefaults;
using Strings = std::vector<std::string>;

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // Saves any previous value before changing it; a nullopt value unsets the variable.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
  // Restores the saved value, or unsets a variable that had none, so one case's environment
  // doesn't leak into the next.
  ~ScopedEnv() { previous_ ? setenv(name_, previous_->c_str(), 1) : unsetenv(name_); }
  // Copying is deleted so the restore happens exactly once.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Kept as a pointer, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(UserDefaults, LocatesTheSuiteInsideTheConfigDirectoryOnly) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string suite;
    std::optional<std::string> expected;
  };
  // XDG_CONFIG_HOME is used only when absolute, otherwise HOME/.config; with neither usable there
  // is no path. The suite must be one non-empty path component other than . or .., with no slash
  // or NUL; "a..b" is allowed.
  const std::vector<Case> cases = {
      {"/cfg", "/home/u", "group.app", "/cfg/group.app/preferences.json"},
      {std::nullopt, "/home/u", "group.app", "/home/u/.config/group.app/preferences.json"},
      {"", "/home/u", "group.app", "/home/u/.config/group.app/preferences.json"},
      {"relative/cfg", "/home/u", "group.app", "/home/u/.config/group.app/preferences.json"},
      {"/cfg", std::nullopt, "a..b", "/cfg/a..b/preferences.json"},
      {std::nullopt, std::nullopt, "group.app", std::nullopt},
      {"relative", "", "group.app", std::nullopt},
      {"/cfg", "/home/u", "", std::nullopt},
      {"/cfg", "/home/u", ".", std::nullopt},
      {"/cfg", "/home/u", "..", std::nullopt},
      {"/cfg", "/home/u", "../etc", std::nullopt},
      {"/cfg", "/home/u", "a/b", std::nullopt},
      {"/cfg", "/home/u", "/etc", std::nullopt},
      {"/cfg", "/home/u", std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    const auto path = UserDefaults::preferencesPath(c.suite);
    EXPECT_EQ(path ? std::optional(path->string()) : std::nullopt, c.expected) << "suite " << c.suite;
    // withSuiteName succeeds exactly when a path can be formed.
    EXPECT_EQ(UserDefaults::withSuiteName(c.suite).has_value(), c.expected.has_value())
        << "suite " << c.suite;
  }
}

TEST(UserDefaults, StringArrays) {
  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
  // The raw string holds a JSON escape for é, which the parser turns into the same UTF-8 character
  // that the C++ literal in the expectation holds.
  dir.write("group.app/preferences.json", R"({
    "ids": ["3", "-7", "", "caf\u00e9"],
    "empty": [],
    "mixed": ["3", 4],
    "nested": [["3"]],
    "text": "3",
    "null": null
  })");
  const auto defaults = UserDefaults::withSuiteName("group.app");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->stringArrayForKey("ids"), (Strings{"3", "-7", "", "caf\u00e9"}));
  // An empty array gives an empty vector, unlike a missing key.
  EXPECT_EQ(defaults->stringArrayForKey("empty"), Strings{});
  // Arrays holding a non-string or nested element, non-arrays, null, absent keys and differently
  // cased keys all give nullopt.
  for (const char* key : {"mixed", "nested", "text", "null", "missing", "IDS"})
    EXPECT_EQ(defaults->stringArrayForKey(key), std::nullopt) << key;
}

TEST(UserDefaults, ReadsAfreshOnEachOpenAndNeverWrites) {
  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());

  const auto missing = UserDefaults::withSuiteName("group.app");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->stringArrayForKey("ids"), std::nullopt);
  // A missing file is an empty domain, and opening it creates no directory.
  EXPECT_FALSE(fs::exists(dir.path() / "group.app"));  // opening creates nothing

  dir.write("group.app/preferences.json", R"({"ids": ["1"]})");
  const auto first = UserDefaults::withSuiteName("group.app");
  dir.write("group.app/preferences.json", R"({"ids": ["2"]})");
  const auto second = UserDefaults::withSuiteName("group.app");
  // Each object keeps what the file held when it was opened, so the rewrite affects only the
  // second.
  EXPECT_EQ(first->stringArrayForKey("ids"), Strings{"1"});
  EXPECT_EQ(second->stringArrayForKey("ids"), Strings{"2"});
}

TEST(UserDefaults, UnusableFilesAreEmptyDomainsWithOneErrorLine) {
  // Malformed JSON, an array root, an empty file, a string root, and an invalid UTF-8 byte inside
  // a string.
  const std::vector<std::string> contents = {"{ not json", R"(["3"])", "", "\"text\"",
                                             std::string("{\"ids\": [\"\xff\"]}")};
  for (const auto& text : contents) {
    TempDir dir;
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
    dir.write("group.app/preferences.json", text);
    // Capture starts at debug, so any extra record at a lower level would also break the count of
    // one.
    platform::log::ScopedCapture capture(platform::log::Level::debug);
    const auto defaults = UserDefaults::withSuiteName("group.app");
    ASSERT_TRUE(defaults) << text;
    EXPECT_EQ(defaults->stringArrayForKey("ids"), std::nullopt) << text;
    const auto records = capture.sink().records("UserDefaults");
    ASSERT_EQ(records.size(), 1u) << text;
    EXPECT_EQ(records[0].level, platform::log::Level::error);
    EXPECT_EQ(records[0].subsystem, "platform");
  }

  // A directory in place of the file also counts as unusable: opening still succeeds, with one
  // logged record.
  TempDir dir;  // a directory where the file should be
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
  fs::create_directories(dir.path() / "group.app/preferences.json");
  platform::log::ScopedCapture capture(platform::log::Level::debug);
  ASSERT_TRUE(UserDefaults::withSuiteName("group.app"));
  EXPECT_EQ(capture.sink().records("UserDefaults").size(), 1u);
}

}  // namespace
