// The built lumora-widget executable at the edges of its life: start-up that cannot go on, and an end that
// comes while work is still in flight.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/net/HttpSession.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/tasks/Tasks.hpp"
#include "support/Fixtures.hpp"
#include "support/Images.hpp"
#include "support/LoopbackBackend.hpp"
#include "support/Process.hpp"

namespace {

namespace fs = std::filesystem;
using lumora::test::ChildProcess;
using lumora::test::EnvChanges;
using lumora::test::Gate;
using lumora::test::LoopbackBackend;
using lumora::test::ProcessResult;
using lumora::test::Reply;
using lumora::test::TempDir;

constexpr const char* kRpcImage = "/rest/v1/rpc/get_random_image";
const std::string kRecord = R"({"id":42,"image_url":"a.png","likes_count":0,"dislikes_count":0})";
const std::string kImagePath = "/storage/v1/object/public/lumoral-images//a.png";

const nlohmann::json kInfo = {{"identifier", "app.lumora.test.widget"},
                              {"SupabaseURL", "https://placeholder.invalid"},
                              {"SupabaseAnonKey", "placeholder"},
                              {"AppGroupIdentifier", "group.app.lumora.test"},
                              {"WidgetKind", "app.lumora.test.kind"}};

fs::path widget() {
  return lumora::test::runtimeDir() / "lumora-widget";
}

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits until `done` holds; false after the limit.
bool awaitCondition(const std::function<bool()>& done,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A settings file that cannot serve, for each way it can be broken: the process stops at start with status 2
// and a line that names the file (and the key, where one is at fault).
TEST(StartUp, BrokenInfoFileExitsWithStatusTwoNamingIt) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> make;
    const char* key;  // named in the message, when the fault lies in one
  };
  nlohmann::json wrongType = kInfo;
  wrongType["SupabaseAnonKey"] = 5;
  nlohmann::json notObject = nlohmann::json::array({kInfo});
  const std::vector<Case> cases = {
      {"a directory", [](const TempDir& d) { fs::create_directories(d.path() / "Info.json" / "inner"); },
       nullptr},
      {"not UTF-8",
       [](const TempDir& d) {
         d.write("Info.json", R"({"identifier":"app.)"
                              "\xC3\x28"
                              R"(","WidgetKind":"k"})");
       },
       nullptr},
      {"not JSON", [](const TempDir& d) { d.write("Info.json", "{\"identifier\":"); }, nullptr},
      {"not an object", [&](const TempDir& d) { d.write("Info.json", notObject.dump()); }, nullptr},
      {"a value of the wrong type", [&](const TempDir& d) { d.write("Info.json", wrongType.dump()); },
       "SupabaseAnonKey"},
      {"unreadable",
       [](const TempDir& d) { fs::permissions(d.write("Info.json", kInfo.dump()), fs::perms::none); },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "unreadable" && geteuid() == 0) continue;  // permissions do not bind root
    TempDir bundle;
    TempDir out;
    c.make(bundle);
    const ProcessResult r =
        lumora::test::runProcess({widget().string(), "--once", "--output", out.path().string()},
                                 {{"LUMORA_BUNDLE_PATH", bundle.path().string()},
                                  {"DISPLAY", std::nullopt},
                                  {"WAYLAND_DISPLAY", std::nullopt}},
                                 std::chrono::seconds(60));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find((bundle.path() / "Info.json").string()), std::string::npos) << r.err;
    if (c.key) {
      EXPECT_NE(r.err.find(c.key), std::string::npos) << r.err;
    }
  }
}

// SIGTERM at set moments of a run: while the backend holds its answer to the image call, while it holds the
// image download, and once the first timeline has been written. Each run ends by itself, with no crash and no
// sanitizer report, however far its tasks and transfers had got.
TEST(Lifetime, SigtermWithWorkInFlightEndsCleanly) {
  enum class Moment { beforeTheRecord, duringTheDownload, afterTheTimeline };
  struct Case {
    const char* name;
    Moment moment;
  };
  const std::vector<Case> cases = {
      {"before the record arrives", Moment::beforeTheRecord},
      {"during the image download", Moment::duringTheDownload},
      {"after the timeline was written", Moment::afterTheTimeline},
  };
  const std::string image = lumora::test::encodeImage(200, 200, "png").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackBackend backend(LoopbackBackend::Scheme::https);
    auto gate = std::make_shared<Gate>();
    backend.on(
        "POST", kRpcImage,
        Reply(200, kRecord, "application/json", {}, c.moment == Moment::beforeTheRecord ? gate : nullptr));
    backend.on("GET", kImagePath,
               Reply(200, image, "image/png", {}, c.moment == Moment::duringTheDownload ? gate : nullptr));

    TempDir bundle;
    TempDir config;
    TempDir out;
    TempDir logs;
    fs::copy(lumora::test::builtBundleDir(), bundle.path(), fs::copy_options::recursive);
    bundle.write("Info.json", kInfo.dump());
    EnvChanges env = backend.widgetEnvironment(config.path());
    env["LUMORA_BUNDLE_PATH"] = bundle.path().string();
    env["LUMORA_LOG_LEVEL"] = "debug";
    // The shell only points standard error at a file, then becomes the widget (same process).
    const fs::path errFile = logs.path() / "stderr";
    std::vector<std::string> argv = {
        "/bin/sh", "-c",       "exec \"$@\" 2>\"$0\"", errFile.string(), widget().string(), "--family",
        "small",   "--output", out.path().string()};
    if (c.moment != Moment::afterTheTimeline) argv.push_back("--once");
    ChildProcess child(argv, env);

    switch (c.moment) {
      case Moment::beforeTheRecord:
        ASSERT_TRUE(backend.waitForRequests(1, std::chrono::seconds(60)));
        break;
      case Moment::duringTheDownload:
        ASSERT_TRUE(backend.waitForRequests(2, std::chrono::seconds(60)));
        break;
      case Moment::afterTheTimeline:
        ASSERT_TRUE(awaitCondition([&] { return fs::exists(out.path() / "small.png"); }));
        break;
    }
    const int status = child.terminate();
    gate->open();
    const std::string err = readAll(errFile);
    // 0 for an ended continuous run; a one-shot run cut short may say so with 143.
    EXPECT_TRUE(status == 0 || status == 143) << "status " << status << "\n" << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
  }
}

// A runtime ends while its tasks still wait: one on a transfer the server holds, one on the main actor, whose
// loop never runs. Neither resumes, the threads are joined, and what the waiting tasks hold goes away with
// them.
TEST(Runtime, EndsWithTasksWaitingOnATransferAndOnTheMainActor) {
  using platform::tasks::Task;
  LoopbackBackend backend;
  auto gate = std::make_shared<Gate>();
  backend.on("GET", "/held", Reply(200, "late", "text/plain", {}, gate));
  auto resumed = std::make_shared<std::atomic<int>>(0);
  auto held = std::make_shared<int>(0);  // kept by both waiting tasks
  {
    platform::Runtime runtime(platform::RuntimeOptions{.poolThreads = 2});
    ASSERT_EQ(&platform::Runtime::current(), &runtime);
    const auto url = platform::net::URL::parse(backend.baseURL() + "/held");
    ASSERT_TRUE(url);
    auto download = [url = *url, resumed, held]() -> Task<void> {
      auto response = platform::net::HttpSession::shared().data(url);
      co_await std::move(response);
      ++*resumed;
    };
    platform::tasks::detached(download);
    auto onMain = [resumed, held]() -> Task<void> {
      auto nothing = []() -> Task<int> { co_return 0; };
      auto hop = platform::tasks::onMainActor(nothing());
      co_await std::move(hop);
      ++*resumed;
    };
    platform::tasks::detached(onMain);
    ASSERT_TRUE(backend.waitForRequests(1, std::chrono::seconds(30)));
  }
  EXPECT_EQ(*resumed, 0);
  EXPECT_EQ(held.use_count(), 1) << "a waiting task's frame outlived the runtime";
  gate->open();
}

}  // namespace
