/*
 * Tests how OfflineImageManager finds images in a bundle laid out in a temporary directory, and
 * how it reads them back. Bundle search happens when the manager is built, so those tests start
 * capturing logs first; pick tests start capturing after it is built. Each case checks the order
 * of the image list and the exact sequence of log formats and levels, with argument values checked
 * one format at a time through argumentOf. The last test runs the process-wide instance in a child
 * process and checks that eight simultaneous first calls to shared() yield one instance.
 */
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "data/OfflineImageManager.hpp"
#include "platform/log/Logger.hpp"
#include "support/Fixtures.hpp"

namespace lumora {
// Builds a manager over a bundle rooted at any directory, so each case gets its own layout instead
// of the process-wide instance.
struct OfflineImageManagerTestAccess {
  static std::unique_ptr<OfflineImageManager> make(const std::filesystem::path& root) {
    return std::unique_ptr<OfflineImageManager>(new OfflineImageManager(platform::Bundle(root)));
  }
};
}  // namespace lumora

namespace {

namespace fs = std::filesystem;
using lumora::OfflineImageManager;
using lumora::OfflineImageManagerTestAccess;
using lumora::test::TempDir;
using platform::log::Level;
using platform::log::ScopedCapture;

// One-letter level aliases keep the expected log tables on one line per case.
constexpr Level D = Level::debug;
constexpr Level I = Level::info;
constexpr Level E = Level::error;

using Lines = std::vector<std::pair<Level, std::string>>;

// Keeps the unformatted format string, not the message, so expectations do not depend on argument
// values; those are checked separately.
Lines lines(const platform::log::MemorySink& sink) {
  Lines out;
  for (const auto& r : sink.records("OfflineImageManager")) out.emplace_back(r.level, r.format);
  return out;
}

// The text argument of the one line with this format.
std::string argumentOf(const platform::log::MemorySink& sink, std::string_view format) {
  // Takes the first record with this format and converts a numeric first argument with to_string,
  // so the kInit count compares with std::to_string(expected.size()), "0" included.
  for (const auto& r : sink.records("OfflineImageManager"))
    if (r.format == format)
      return r.args.at(0).isText() ? r.args.at(0).text() : std::to_string(r.args.at(0).number());
  // A sentinel instead of a failure, so a missing line shows up as a readable mismatch in the
  // EXPECT that follows.
  return "<no such line>";
}

// These must match the manager's format strings character for character, because records are
// compared by format.
const std::string kPass2 = "No images found in OfflineImages directory, trying flat bundle search...";
const std::string kPass3 = "Still no images found, checking for specific files...";
const std::string kInit = "OfflineImageManager initialized with %ld offline images from shared bundle";
const std::string kFound = "Found offline images: %s";
const std::string kCritical = "CRITICAL: No offline images found in bundle after trying multiple methods!";
const std::string kBundlePath = "Bundle path: %s";
const std::string kAllImages = "All image files in bundle: %s";
const std::string kNoImagesAtAll = "No image files found in bundle at all!";
const std::string kNoneAvailable = "No offline images available";
const std::string kFailed = "Failed to load offline image: %s from any location";
const std::string kRoot = "Found image in root bundle: %s";
const std::string kLoaded = "Loaded offline image: %s, size: %ld bytes";

// The cases show that the subdirectory is searched first and the top level only when it holds no
// image. Lists are grouped jpg, then jpeg, then png ("a.jpg, c.jpeg, b.png"). Non-image files and,
// at the top level, names failing the name test are dropped. The init line is always logged, and
// the critical block only when nothing is found.
TEST(OfflineImageManager, BundleSearch) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    std::vector<std::string> expected;
    Lines log;
    // Empty means the case has no list line to check: "No image files found in bundle at all!"
    // carries no argument.
    std::string listArgument;  // of "Found offline images" or "All image files in bundle"
  };
  const std::vector<Case> cases = {
      {"subdirectory, grouped by type",
       {"OfflineImages/b.png", "OfflineImages/a.jpg", "OfflineImages/c.jpeg", "OfflineImages/notes.txt",
        "painting.jpg"},
       {"a.jpg", "c.jpeg", "b.png"},
       {{I, kInit}, {D, kFound}},
       "a.jpg, c.jpeg, b.png"},
      {"one image in the subdirectory hides the top level",
       {"OfflineImages/only.png", "offline-1.jpg", "0-2.jpeg", "my_lumora.png"},
       {"only.png"},
       {{I, kInit}, {D, kFound}},
       "only.png"},
      {"top level through the name test",
       {"OfflineImages/readme.txt", "icon.png", "painting.jpg", "0-001.jpeg", "10-001.jpeg", "Strength.png"},
       {"painting.jpg", "0-001.jpeg"},
       {{E, kPass2}, {I, kInit}, {D, kFound}},
       "painting.jpg, 0-001.jpeg"},
      {"only the first word ignores case",
       {"OFFLINE_1.png", "Courage_Day.png", "Lumora.png", "my_courage.png", "my_lumora.png", "strength.jpeg",
        "x0-1.jpg"},
       {"strength.jpeg", "OFFLINE_1.png", "my_courage.png", "my_lumora.png"},
       {{E, kPass2}, {I, kInit}, {D, kFound}},
       "strength.jpeg, OFFLINE_1.png, my_courage.png, my_lumora.png"},
      {"a fixed file name at the top level passes the name test",
       {"0-012_Get_busy_living_or_get_busy_dying_.jpeg"},
       {"0-012_Get_busy_living_or_get_busy_dying_.jpeg"},
       {{E, kPass2}, {I, kInit}, {D, kFound}},
       "0-012_Get_busy_living_or_get_busy_dying_.jpeg"},
      {"no image anywhere",
       {"notes.txt", "OfflineImages/readme.txt", "picture.gif"},
       {},
       {{E, kPass2}, {E, kPass3}, {I, kInit}, {E, kCritical}, {E, kBundlePath}, {E, kNoImagesAtAll}},
       ""},
      {"top-level images that all fail the name test",
       {"icon.png", "photo.jpg", "Courage.jpeg"},
       {},
       {{E, kPass2}, {E, kPass3}, {I, kInit}, {E, kCritical}, {E, kBundlePath}, {D, kAllImages}},
       "photo.jpg, Courage.jpeg, icon.png"},
  };
  // Each case gets a fresh directory, so files from one layout never leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const char* f : c.files) dir.write(f, "bytes");
    // Capture begins before make() because the whole search and its log lines happen while the
    // manager is built.
    ScopedCapture capture(Level::debug);
    const auto manager = OfflineImageManagerTestAccess::make(dir.path());

    EXPECT_EQ(manager->availableOfflineImages(), c.expected);
    EXPECT_EQ(manager->hasOfflineImages(), !c.expected.empty());
    EXPECT_EQ(lines(capture.sink()), c.log);
    EXPECT_EQ(argumentOf(capture.sink(), kInit), std::to_string(c.expected.size()));
    if (!c.listArgument.empty()) {
      // The found list rides on kFound when there are images, and the list of all image files on
      // kAllImages when none passed.
      EXPECT_EQ(argumentOf(capture.sink(), c.expected.empty() ? kAllImages : kFound), c.listArgument);
    }
    if (c.expected.empty()) {
      // When nothing is found, the bundle path logged is the temporary root itself.
      EXPECT_EQ(argumentOf(capture.sink(), kBundlePath), dir.path().string());
    }
  }
}

TEST(OfflineImageManager, EveryPickFailsWithoutImages) {
  TempDir dir;
  const auto manager = OfflineImageManagerTestAccess::make(dir.path());
  // Capture starts after construction, so only pick lines are counted: three picks give exactly
  // three kNoneAvailable errors and nothing else.
  ScopedCapture capture(Level::debug);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(manager->getRandomOfflineImageData());
  EXPECT_EQ(lines(capture.sink()), (Lines{{E, kNoneAvailable}, {E, kNoneAvailable}, {E, kNoneAvailable}}));
}

TEST(OfflineImageManager, PicksReturnWholeFilesOfEveryListedImage) {
  TempDir dir;
  dir.write("OfflineImages/a.jpg", "AAAA");
  dir.write("OfflineImages/b.jpeg", std::string(200'000, 'b'));  // more than one read's worth
  dir.write("OfflineImages/c.png", "C");
  const auto manager = OfflineImageManagerTestAccess::make(dir.path());
  ScopedCapture capture(Level::debug);

  std::set<std::string> seen;
  // Up to 300 picks, stopping early once all three contents have appeared, so the test finishes
  // quickly when picks vary.
  for (int i = 0; i < 300 && seen.size() < 3; ++i) {
    const auto data = manager->getRandomOfflineImageData();
    ASSERT_TRUE(data);
    seen.insert(data->string());
  }
  EXPECT_EQ(seen, (std::set<std::string>{"AAAA", std::string(200'000, 'b'), "C"}));
  // Every line during successful picks must be kLoaded, with the bare file name as its first
  // argument and the file's byte count as its second.
  const std::map<std::string, long long> sizes = {{"a.jpg", 4}, {"b.jpeg", 200'000}, {"c.png", 1}};
  for (const auto& r : capture.sink().records("OfflineImageManager")) {
    EXPECT_EQ(r.format, kLoaded);
    EXPECT_EQ(r.args.at(1).number(), sizes.at(r.args.at(0).text()));
  }
}

// The cases show that the OfflineImages copy wins over a same-named top-level file, that a
// top-level-only hit adds a debug kRoot line, and that a zero-byte file still yields data.
TEST(OfflineImageManager, PickLookups) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> files;
    std::optional<std::string> bytes;
    Lines log;
  };
  const std::vector<Case> cases = {
      {"subdirectory before the top level",
       {{"OfflineImages/0-1.png", "inside"}, {"0-1.png", "outside"}},
       "inside",
       {{I, kLoaded}}},
      {"top level only", {{"0-1.png", "outside"}}, "outside", {{D, kRoot}, {I, kLoaded}}},
      {"zero bytes are an image", {{"OfflineImages/empty.png", ""}}, "", {{I, kLoaded}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [path, contents] : c.files) dir.write(path, contents);
    const auto manager = OfflineImageManagerTestAccess::make(dir.path());
    ScopedCapture capture(Level::debug);
    const auto data = manager->getRandomOfflineImageData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->string(), *c.bytes);
    EXPECT_EQ(lines(capture.sink()), c.log);
    const auto records = capture.sink().records("OfflineImageManager");
    // The size argument of the last line equals the bytes returned: 0 for the empty file.
    EXPECT_EQ(records.back().args.at(1).number(), static_cast<long long>(c.bytes->size()));
  }
}

TEST(OfflineImageManager, FailedPicksLeaveTheListAndDrawAfresh) {
  TempDir dir;
  dir.write("OfflineImages/gone.png", "gone");
  dir.write("OfflineImages/kept.png", "kept");
  const auto manager = OfflineImageManagerTestAccess::make(dir.path());
  // The file is removed after construction, so it is still on the list while its read fails.
  fs::remove(dir.path() / "OfflineImages/gone.png");

  ScopedCapture capture(Level::debug);
  int failures = 0;
  int successes = 0;
  // Runs until both outcomes have occurred, showing that a failure on gone.png does not stop a
  // later pick from reaching kept.png.
  for (int i = 0; i < 300 && (failures == 0 || successes == 0); ++i) {
    const auto data = manager->getRandomOfflineImageData();
    if (data) {
      EXPECT_EQ(data->string(), "kept");
      ++successes;
    } else {
      ++failures;
    }
  }
  EXPECT_GT(failures, 0);
  EXPECT_GT(successes, 0);
  // Every error line names gone.png with kFailed; successful picks log only at info.
  for (const auto& r : capture.sink().records("OfflineImageManager")) {
    if (r.level == E) {
      EXPECT_EQ(r.format, kFailed);
      EXPECT_EQ(r.args.at(0).text(), "gone.png");
    }
  }
  // The list is unchanged after failures: a failed read does not remove the entry.
  EXPECT_EQ(manager->availableOfflineImages(), (std::vector<std::string>{"gone.png", "kept.png"}));
}

TEST(OfflineImageManager, FileThatCannotBeReadGivesNone) {
  // /proc/self/mem is a regular file whose first page cannot be read: the read fails after a successful open.
  if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc";
  TempDir dir;
  fs::create_directories(dir.path() / "OfflineImages");
  // A symlink named .jpg makes the unreadable file pass the image search like any other file.
  fs::create_symlink("/proc/self/mem", dir.path() / "OfflineImages/broken.jpg");
  const auto manager = OfflineImageManagerTestAccess::make(dir.path());
  ASSERT_EQ(manager->availableOfflineImages(), std::vector<std::string>{"broken.jpg"});

  ScopedCapture capture(Level::debug);
  EXPECT_FALSE(manager->getRandomOfflineImageData());
  // A failed read logs only kFailed, with no kLoaded line.
  EXPECT_EQ(lines(capture.sink()), (Lines{{E, kFailed}}));
}

// The process-wide instance runs in a child process of its own, with a main bundle that has no identifier.
TEST(OfflineImageManagerShared, OneInstanceUnderConcurrentFirstUse) {
  // The threadsafe death-test style starts the child by re-running the test binary, so shared()
  // and the bundle environment variable start fresh there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The result travels as the exit code: the child exits 0 only when every check passed.
  EXPECT_EXIT(
      {
        bool ok = true;
        {
          TempDir dir;
          dir.write("OfflineImages/a.jpg", "A");
          setenv("LUMORA_BUNDLE_PATH", dir.path().c_str(), 1);
          ScopedCapture capture(Level::debug);
          constexpr int kThreads = 8;
          std::barrier start(kThreads);
          std::vector<OfflineImageManager*> seen(kThreads);
          std::vector<std::thread> threads;
          for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
              // The barrier releases all eight threads together, so their first calls to shared()
              // overlap.
              start.arrive_and_wait();
              // Exactly two records (init, then found) show that the search ran once, not once per
              // thread.
              seen[i] = &OfflineImageManager::shared();
            });
          for (auto& t : threads) t.join();
          for (auto* m : seen) ok = ok && m == seen[0];
          const auto records = capture.sink().records("OfflineImageManager");
          ok = ok && records.size() == 2 && records[0].format == kInit && records[0].subsystem == "Travique";
          ok = ok && seen[0]->getRandomOfflineImageData() == platform::Data(std::string_view("A"));
          if (!ok)
            for (const auto& r : capture.sink().records())
              std::cerr << r.subsystem << " " << r.message << "\n";
        }
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
