/*
 * Tests file and date helpers: Bundle resource lookup over a temporary directory, path extension
 * splitting, Info.json error reporting, date description and minute arithmetic, and whole-file
 * reads. TempDir gives each test its own directory to write fixture files into, and Bundle is
 * built over that path.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/Error.hpp"
#include "support/Fixtures.hpp"

using platform::Bundle;
using platform::SettingsError;
using lumora::test::TempDir;

namespace {
// Reduces paths to file names so results compare the same wherever the temporary directory lies.
std::vector<std::string> names(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}
}  // namespace

TEST(Bundle, ResourceLookups) {
  TempDir dir;
  dir.write("OfflineImages/b.png", "b");
  dir.write("OfflineImages/a.png", "a");
  dir.write("OfflineImages/c.jpeg", "c");
  dir.write("OfflineImages/nested/deep.png", "deep");
  dir.write("top.png", "top");
  dir.write("top.PNG", "upper");
  dir.write("notes.txt", "text");
  const Bundle bundle(dir.path());

  // Only direct children of the subdirectory with the exact, case-sensitive extension are listed,
  // sorted by name. That leaves out nested/deep.png and top.PNG, and a missing subdirectory gives
  // an empty list.
  EXPECT_EQ(names(bundle.paths("png", "OfflineImages")), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(names(bundle.paths("jpeg", "OfflineImages")), std::vector<std::string>{"c.jpeg"});
  EXPECT_EQ(names(bundle.paths("png")), std::vector<std::string>{"top.png"});
  EXPECT_TRUE(bundle.paths("png", "Missing").empty());

  // path(name, type, subdirectory) gives the full path only when that file exists there.
  EXPECT_EQ(bundle.path("a", "png", "OfflineImages"), dir.path() / "OfflineImages/a.png");
  EXPECT_EQ(bundle.path("top", "png"), dir.path() / "top.png");
  EXPECT_FALSE(bundle.path("a", "png"));                  // not at the top level
  EXPECT_FALSE(bundle.path("top", "jpg"));                // other type
  EXPECT_FALSE(bundle.path("nested", "", "OfflineImages"));  // a directory is no resource

  EXPECT_EQ(platform::readFile(dir.path() / "top.png")->string(), "top");
  EXPECT_FALSE(platform::readFile(dir.path() / "missing.png"));
  // No Info.json was written, so there is no identifier.
  EXPECT_FALSE(bundle.bundleIdentifier());
}

TEST(Bundle, PathSplitting) {
  // Only the last extension is split off. A name that is only a leading dot plus text, like
  // ".hidden", has no extension, and neither does "README".
  EXPECT_EQ(platform::deletingPathExtension("0-012_Get_busy_living_or_get_busy_dying_.jpeg"),
            "0-012_Get_busy_living_or_get_busy_dying_");
  EXPECT_EQ(platform::pathExtension("archive.tar.gz"), "gz");
  EXPECT_EQ(platform::deletingPathExtension("archive.tar.gz"), "archive.tar");
  EXPECT_EQ(platform::pathExtension("README"), "");
  EXPECT_EQ(platform::pathExtension(".hidden"), "");
}

// A malformed Info.json throws from the constructor with the file path in the message. A key of
// the wrong type throws only when read, naming both the key and the file.
TEST(Bundle, InfoErrorsNameTheFileAndTheKey) {
  TempDir broken;
  broken.write("Info.json", "{ not json");
  try {
    Bundle b(broken.path());
    FAIL() << "expected a settings error";
  } catch (const SettingsError& e) {
    EXPECT_NE(std::string(e.what()).find((broken.path() / "Info.json").string()), std::string::npos);
  }

  TempDir typed;
  typed.write("Info.json", R"({"identifier": "x.y", "SupabaseURL": 42})");
  const Bundle bundle(typed.path());
  EXPECT_EQ(bundle.bundleIdentifier(), "x.y");
  try {
    (void)bundle.infoString("SupabaseURL");
    FAIL() << "expected a settings error";
  } catch (const SettingsError& e) {
    EXPECT_NE(std::string(e.what()).find("SupabaseURL"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("Info.json"), std::string::npos);
  }
}

TEST(Date, DescriptionAndMinuteArithmetic) {
  using namespace std::chrono;
  // The 700 ms is dropped: the description shows whole seconds with a +0000 offset. Adding a
  // minute to Date::max would pass the clock's last date, so the calendar returns none.
  const platform::Date d = sys_days{2026y / December / 14} + 13h + 5min + 9s + 700ms;
  EXPECT_EQ(platform::describe(d), "2026-12-14 13:05:09 +0000");
  const auto later = platform::Calendar::current().dateByAddingMinutes(1, d);
  ASSERT_TRUE(later);
  EXPECT_EQ(*later - d, minutes(1));
  EXPECT_FALSE(platform::Calendar::current().dateByAddingMinutes(1, platform::Date::max()));
}

// A 300,000-byte file and an empty file both come back whole; an empty file is data, not a
// failure. A directory gives none.
TEST(ReadFile, WholeFilesAndReadErrors) {
  TempDir dir;
  const std::string big(300'000, 'x');
  EXPECT_EQ(platform::readFile(dir.write("big.bin", big))->string(), big);
  const auto empty = platform::readFile(dir.write("empty.bin", ""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(platform::readFile(dir.path()));  // a directory
  // /proc/self/mem opens but its first page cannot be read: an error, not a short or empty file.
  if (std::filesystem::exists("/proc/self/mem")) {
    EXPECT_FALSE(platform::readFile("/proc/self/mem"));
  }
}
