// The built lumora-widget executable end to end: real processes, real sockets, real rendering.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/ui/Layout.hpp"
#include "platform/ui/RasterImage.hpp"
#include "platform/widgetkit/WidgetDrawing.hpp"
#include "platform/widgetkit/WidgetFamily.hpp"
#include "support/Fixtures.hpp"
#include "support/Images.hpp"
#include "support/LoopbackBackend.hpp"
#include "support/Process.hpp"
#include "widget/LumoraEntry.hpp"
#include "widget/LumoraWidgetEntryView.hpp"

namespace {

namespace fs = std::filesystem;
using lumora::test::ChildProcess;
using lumora::test::EnvChanges;
using lumora::test::LoopbackBackend;
using lumora::test::ProcessResult;
using lumora::test::Reply;
using lumora::test::TempDir;
using platform::ui::LayoutNode;
using platform::ui::RasterImage;

constexpr const char* kHost = "backend.lumora.test";
constexpr const char* kRpcImage = "/rest/v1/rpc/get_random_image";
constexpr const char* kRpcFeedback = "/rest/v1/rpc/increment_image_feedback_count";
// The same identifier goes into the bundle's Info.json and names the directory under config_ where
// the category preferences file is written. The two must match for the selection to be read.
constexpr const char* kAppGroup = "group.app.lumora.test";

// Channels as stored in the PNG, 0 to 255 each, still premultiplied by alpha.
struct Pixel {
  int r, g, b;
};

// Reads back a PNG the widget wrote.
class Png {
 public:
  // When loading fails, cairo returns an error surface rather than null. So ok() must be checked
  // before any pixel is read, and the destructor can destroy either kind of surface.
  explicit Png(const fs::path& file) : surface_(cairo_image_surface_create_from_png(file.c_str())) {}
  ~Png() { cairo_surface_destroy(surface_); }
  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  // The colour at a point of the widget, in points at scale `scale` (premultiplied).
  Pixel at(double x, double y, double scale = 2) const {
    // The word is read in native order, matching cairo's ARGB32 layout: alpha in bits 24 to 31,
    // then red, green and blue. For example, 0xFFFF0000 gives {255, 0, 0}.
    const std::uint32_t v = raw(x, y, scale);
    return {static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)};
  }
  int alpha(double x, double y, double scale = 2) const { return static_cast<int>(raw(x, y, scale) >> 24); }

 private:
  // Points become pixels by multiplying by `scale` and truncating. At scale 2, the point (20, 40)
  // reads pixel (40, 80). Callers must keep points within width()/scale and height()/scale.
  std::uint32_t raw(double x, double y, double scale) const {
    const auto* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    const int px = static_cast<int>(x * scale);
    const int py = static_cast<int>(y * scale);
    std::uint32_t v = 0;
    // The row offset is computed in ptrdiff_t so that py * stride is not formed in int. Each pixel
    // is 4 bytes.
    std::memcpy(&v, data + static_cast<std::ptrdiff_t>(py) * stride + px * 4, 4);
    return v;
  }

  cairo_surface_t* surface_;
};

// Waits for a condition, checking it again every 50 ms until the time limit.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The condition is checked once more after the deadline, so a state reached during the last 50
  // ms sleep still counts.
  return condition();
}

// Each channel is compared separately. {240, 10, 0} is near red {255, 0, 0} because the
// differences are 15, 10 and 0.
bool near(Pixel p, Pixel q, int tolerance = 24) {
  return std::abs(p.r - q.r) <= tolerance && std::abs(p.g - q.g) <= tolerance && std::abs(p.b - q.b) <= tolerance;
}

// Where the feedback bar's buttons of a backend image lie in the small size, as the host lays it out.
LayoutNode backendLayout(const platform::Data& image) {
  // The id 42 matches kRecord's id. The layout is computed in this process from the same view the
  // widget draws, so the button frames are not hard-coded.
  const lumora::LumoraEntry entry{platform::now(), 42, std::nullopt, image, std::nullopt, std::nullopt, false};
  return platform::widgetkit::layoutWidget(lumora::LumoraWidgetEntryView(entry).body(),
                                           platform::widgetkit::WidgetFamily::systemSmall);
}

// The space in image_url appears percent-encoded in the download path below. The path also keeps a
// double slash after the bucket name, and the backend only answers that exact path.
const std::string kRecord = R"({"id":42,"image_url":"sunny day.png","likes_count":3,"dislikes_count":1})";
const std::string kImagePath = "/storage/v1/object/public/lumoral-images//sunny%20day.png";

class WidgetProcess : public ::testing::Test {
 protected:
  // Each test starts from a copy of the built Assets, plus an Info.json whose URL and key the
  // loopback environment replaces. The anonymous key checked later is "test-anon-key", not
  // "placeholder".
  void SetUp() override {
    // A bundle whose one offline image is solid green, so that fallbacks are easy to see.
    const fs::path built = lumora::test::builtBundleDir();
    fs::copy(built / "Assets", bundle_.path() / "Assets", fs::copy_options::recursive);
    bundle_.write("Info.json", nlohmann::json{{"identifier", "app.lumora.test.widget"},
                                              {"SupabaseURL", "https://placeholder.invalid"},
                                              {"SupabaseAnonKey", "placeholder"},
                                              {"AppGroupIdentifier", kAppGroup},
                                              {"WidgetKind", "app.lumora.test.kind"}}
                                   .dump());
    // This is the only offline image, so every fallback reads as {0, 255, 0}.
    bundle_.write("OfflineImages/green.png", lumora::test::solidPng(64, 64, 0, 1, 0).string());
  }

  EnvChanges env() const {
    EnvChanges e = backend_.widgetEnvironment(config_.path());
    e["LUMORA_BUNDLE_PATH"] = bundle_.path().string();
    e["LUMORA_LOG_LEVEL"] = "info";
    return e;
  }

  // The executable path is put first. Entries in `extra` are applied after env(), so they override
  // it key by key. Each run is allowed 60 seconds.
  ProcessResult run(std::vector<std::string> args, EnvChanges extra = {}) const {
    args.insert(args.begin(), (lumora::test::runtimeDir() / "lumora-widget").string());
    EnvChanges e = env();
    for (auto& [k, v] : extra) e[k] = v;
    return lumora::test::runProcess(args, e, std::chrono::seconds(60));
  }

  // The extra arguments come after the defaults. With a second "--family medium", the widget
  // writes medium.png, as the margins test relies on.
  ProcessResult runOnce(std::vector<std::string> extraArgs = {}, EnvChanges extra = {}) const {
    std::vector<std::string> args = {"--once", "--family", "small", "--output", out_.path().string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return run(args, std::move(extra));
  }

  // These are the two requests one refresh makes: the random-image RPC, then the download of the
  // file it names.
  void serveBackendImage(const platform::Data& image) {
    backend_.on("POST", kRpcImage, Reply(200, kRecord));
    backend_.on("GET", kImagePath, Reply(200, image.string(), "image/png"));
  }

  fs::path png() const { return out_.path() / "small.png"; }

  // scratch_ receives the stderr file of signalled runs, and config_ receives preferences.json.
  TempDir bundle_;
  TempDir scratch_;
  TempDir config_;
  TempDir out_;
  LoopbackBackend backend_{LoopbackBackend::Scheme::https};
};

TEST_F(WidgetProcess, ShowsABackendImageWithTheFeedbackBar) {
  const platform::Data image = lumora::test::encodeImage(400, 400, "png");  // left red, right blue
  serveBackendImage(image);
  const ProcessResult r = runOnce();
  ASSERT_EQ(r.exitCode, 0) << r.err;

  const auto requests = backend_.requests();
  // Requests are logged in arrival order. The RPC must come before the download, because the path
  // is only known from the record.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, kRpcImage);
  // With no saved selection, the body still carries the key, with null.
  EXPECT_EQ(nlohmann::json::parse(requests[0].body), nlohmann::json::parse(R"({"category_ids":null})"));
  EXPECT_EQ(requests[0].header("Apikey"), "test-anon-key");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].path, kImagePath);

  const Png out(png());
  ASSERT_TRUE(out.ok());
  // The small family is 170 points square, written at scale 2 unless told otherwise: 170 × 2 =
  // 340.
  EXPECT_EQ(out.width(), 340);
  EXPECT_EQ(out.height(), 340);
  EXPECT_TRUE(near(out.at(20, 40), {255, 0, 0}));    // the image's red half
  EXPECT_TRUE(near(out.at(150, 40), {0, 0, 255}));   // its blue half, above the bar
  const LayoutNode tree = backendLayout(image);
  const auto* capsule = tree.find("Clip", "Capsule");
  ASSERT_NE(capsule, nullptr);
  // The sample is 3 points above the capsule's bottom edge, inside the bar over the image's blue
  // half.
  const Pixel bar = out.at(capsule->frame.midX(), capsule->frame.maxY() - 3);
  EXPECT_FALSE(near(bar, {0, 0, 255})) << "the bar's material should lighten the blue beneath it";
}

TEST_F(WidgetProcess, FallsBackToAnOfflineImageWithoutTheBar) {
  struct Case {
    const char* name;
    std::function<void(LoopbackBackend&)> script;
    EnvChanges extra;
  };
  // Four failure points: a bad status, a record missing a key, a failed download, and no
  // connection at all.
  const std::vector<Case> cases = {
      {"error status", [](LoopbackBackend& b) { b.on("POST", kRpcImage, Reply(503, "")); }, {}},
      {"record missing a key",
       [](LoopbackBackend& b) { b.on("POST", kRpcImage, Reply(200, R"({"id":1,"image_url":"a.png"})")); },
       {}},
      {"image download fails",
       [](LoopbackBackend& b) {
         b.on("POST", kRpcImage, Reply(200, kRecord));
         b.on("GET", kImagePath, Reply(404, "missing", "text/plain"));
       },
       {}},
      {"backend unreachable",
       [](LoopbackBackend&) {},
       {{"LUMORA_CONNECT_TO",
         std::string(kHost) + ":443:127.0.0.1:" + std::to_string(lumora::test::closedLoopbackPort())}}},
  };
  // Where the bar would be over a backend image.
  const LayoutNode backend = backendLayout(lumora::test::encodeImage(40, 40, "png"));
  const auto* capsule = backend.find("Clip", "Capsule");
  ASSERT_NE(capsule, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Handlers registered by earlier cases are not removed here. clearRequests below empties only
    // the request log, so each script sets what its case relies on.
    c.script(backend_);
    const ProcessResult r = runOnce({}, c.extra);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Png out(png());
    ASSERT_TRUE(out.ok());
    // (85, 85) is the centre of the 170-point small widget.
    EXPECT_TRUE(near(out.at(85, 85), {0, 255, 0}));
    EXPECT_TRUE(near(out.at(capsule->frame.midX(), capsule->frame.midY()), {0, 255, 0}))
        << "no bar over an offline image";
    backend_.clearRequests();
  }
}

TEST_F(WidgetProcess, PressingLikeOrDislikeSendsFeedback) {
  serveBackendImage(lumora::test::encodeImage(400, 400, "png"));
  backend_.on("POST", kRpcFeedback, Reply(204, ""));
  const ProcessResult like = runOnce({"--press", "like"});
  ASSERT_EQ(like.exitCode, 0) << like.err;
  auto requests = backend_.requests();
  // The refresh makes two requests, and the press adds the third.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].path, kRpcFeedback);
  EXPECT_EQ(requests[2].header("Accept"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(requests[2].body),
            nlohmann::json::parse(R"({"p_image_id":42,"p_feedback_type":"like"})"));

  backend_.clearRequests();
  backend_.on("POST", kRpcFeedback, Reply(500, "backend down", "text/plain"));
  // The feedback RPC answers 500 this time. The run exits 1 and reports the backend's status and
  // body on stderr.
  const ProcessResult dislike = runOnce({"--press", "dislike"});
  EXPECT_EQ(dislike.exitCode, 1);
  EXPECT_NE(dislike.err.find("Status Code: 500 Body: backend down"), std::string::npos) << dislike.err;
  requests = backend_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(requests[2].body)["p_feedback_type"], "dislike");
}

TEST_F(WidgetProcess, PressingOnAnOfflineImageFindsNoButton) {
  // The RPC fails, so the offline image is shown. It has no bar, so "--press like" finds no
  // button: the run exits 1 after only the failed RPC.
  backend_.on("POST", kRpcImage, Reply(500, ""));
  const ProcessResult r = runOnce({"--press", "like"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(backend_.requests().size(), 1u);
}

TEST_F(WidgetProcess, TheCategorySelectionReachesTheRequest) {
  // The expected body [3, -7, 3] shows how entries are handled: "x" is dropped, the negative id
  // and the repeated 3 are kept, and order is preserved.
  config_.write(fs::path(kAppGroup) / "preferences.json", R"({"selectedCategoryIDs": ["3", "x", "-7", "3"]})");
  serveBackendImage(lumora::test::encodeImage(40, 40, "png"));
  const ProcessResult r = runOnce();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto requests = backend_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(nlohmann::json::parse(requests[0].body), nlohmann::json::parse(R"({"category_ids":[3,-7,3]})"));
}

TEST_F(WidgetProcess, TheWidgetHasContentMarginsOverItsBackgroundAndRoundedCorners) {
  // A wide image: left red, right blue; scaled to fit it would reach the widget's left and right edges.
  backend_.on("POST", kRpcImage, Reply(200, kRecord));
  backend_.on("GET", kImagePath, Reply(200, lumora::test::encodeImage(800, 200, "png").string(), "image/png"));
  const ProcessResult r = runOnce({"--family", "medium"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Png out(out_.path() / "medium.png");
  ASSERT_TRUE(out.ok());
  // The medium family is 364 points wide at scale 2: 364 × 2 = 728.
  ASSERT_EQ(out.width(), 728);
  EXPECT_TRUE(near(out.at(20, 85), {255, 0, 0}));  // the image starts past the margin
  EXPECT_TRUE(near(out.at(344, 85), {0, 0, 255}));
  // The outer 16 points on every side show the container background (grey at 10 %), not the image.
  const struct {
    double x, y;
  } margins[] = {{8, 85}, {15, 60}, {356, 85}, {349, 110}, {182, 8}, {182, 162}, {30, 15}};
  for (const auto& m : margins) {
    SCOPED_TRACE(std::to_string(m.x) + "," + std::to_string(m.y));
    // 26 is 10 % of 255, rounded. The premultiplied channel 13 is about half of it.
    EXPECT_NEAR(out.alpha(m.x, m.y), 26, 3);
    EXPECT_TRUE(near(out.at(m.x, m.y), {13, 13, 13}, 4));
  }
  // The rounded shape: transparent in the very corners, the background just inside them.
  for (const auto& corner : {std::pair{0.5, 0.5}, {363.5, 0.5}, {0.5, 169.5}, {363.5, 169.5}})
    EXPECT_EQ(out.alpha(corner.first, corner.second), 0) << corner.first << "," << corner.second;
  EXPECT_NEAR(out.alpha(10, 10), 26, 3);
}

// Each case gates one backend answer and then either signals the widget or releases the answer,
// and checks how the process ends.
TEST_F(WidgetProcess, OneShotRunsEndWithTheStatusOfWhatTheyDid) {
  const std::string record = kRecord;
  const platform::Data image = lumora::test::encodeImage(40, 40, "png");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* heldPath;    // the answer held until the signal (or the end)
    std::size_t requests;    // requests that arrive before the signal
    std::optional<int> signal;  // none: the held answer is released instead
    int status;
    const char* err;
  };
  const std::vector<Case> cases = {
      {"SIGTERM before the timeline", {"--once"}, kRpcImage, 1, SIGTERM, 143, ""},
      {"SIGINT before the timeline", {"--once"}, kRpcImage, 1, SIGINT, 130, ""},
      {"SIGTERM while the press runs", {"--once", "--press", "like"}, kRpcFeedback, 3, SIGTERM, 1, "interrupted"},
      {"a slow press completes once", {"--once", "--press", "like"}, kRpcFeedback, 3, std::nullopt, 0, ""},
      {"SIGTERM in a continuous run", {}, nullptr, 2, SIGTERM, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto gate = std::make_shared<lumora::test::Gate>();
    // Only the case's held path gets the gate. Every other reply, and every reply when heldPath is
    // null, is answered at once.
    auto held = [&](const char* path) { return c.heldPath && std::string(path) == c.heldPath ? gate : nullptr; };
    backend_.clearRequests();
    backend_.on("POST", kRpcImage, Reply(200, record, "application/json", {}, held(kRpcImage)));
    backend_.on("GET", kImagePath, Reply(200, image.string(), "image/png"));
    backend_.on("POST", kRpcFeedback, Reply(204, "", "application/json", {}, held(kRpcFeedback)));
    std::vector<std::string> argv = {(lumora::test::runtimeDir() / "lumora-widget").string(), "--family", "small",
                                     "--output", out_.path().string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const fs::path errFile = scratch_.path() / "err.txt";
    ChildProcess widget(argv, env(), errFile.string());
    // The count marks the point to signal at. 1 means the RPC is waiting at the gate. 3 means the
    // RPC and download are done and the feedback call is waiting. 2 in the continuous run means
    // one whole refresh.
    ASSERT_TRUE(backend_.waitForRequests(c.requests, std::chrono::seconds(20)));
    if (!c.heldPath) {
      // The backend's image (red on the left) has replaced the placeholder.
      ASSERT_TRUE(eventually([&] {
        const Png shown(png());
        return shown.ok() && near(shown.at(20, 40), {255, 0, 0});
      }));
    }
    int status = 0;
    if (c.signal) {
      // The signal is sent while the answer is still held, and the gate opens only afterwards.
      // This way the widget never sees the answer before the signal.
      status = widget.stop(*c.signal);
      gate->open();
    } else {
      // With no signal, the held press answer is released first and the process must end on its
      // own within 30 seconds.
      gate->open();
      const auto ended = widget.wait(std::chrono::seconds(30));
      ASSERT_TRUE(ended);
      status = *ended;
    }
    std::ifstream in(errFile);
    const std::string err{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(status, c.status) << err;
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    std::size_t feedback = 0;
    for (const auto& request : backend_.requests()) feedback += request.path == kRpcFeedback;
    // A press held or interrupted must not lead to a second feedback call.
    EXPECT_LE(feedback, 1u);
    // Removing the picture keeps the next case's eventually() from passing on this case's image.
    fs::remove(png());
  }
}

TEST_F(WidgetProcess, CommandLineAndSettings) {
  const ProcessResult describe = run({"--describe"});
  ASSERT_EQ(describe.exitCode, 0) << describe.err;
  // The kind comes from the test bundle's WidgetKind, and the other fields must match exactly.
  EXPECT_EQ(nlohmann::json::parse(describe.out),
            nlohmann::json::parse(R"({"kind":"app.lumora.test.kind","displayName":"Daily Lumora",
              "description":"Shows a fresh lumoral image regularly.",
              "families":["systemSmall","systemMedium","systemLarge"]})"));

  const ProcessResult help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--press like|dislike"), std::string::npos);

  const ProcessResult badOption = run({"--family", "huge"});
  // Invalid options, environment values, URLs and a missing bundle all end with status 2 and name
  // the offending input on stderr.
  EXPECT_EQ(badOption.exitCode, 2);
  EXPECT_NE(badOption.err.find("--family"), std::string::npos);

  const ProcessResult badLevel = run({"--once"}, {{"LUMORA_LOG_LEVEL", "loud"}});
  EXPECT_EQ(badLevel.exitCode, 2);
  EXPECT_NE(badLevel.err.find("LUMORA_LOG_LEVEL"), std::string::npos);

  const ProcessResult badUrl = runOnce({}, {{"LUMORA_BASE_URL", "http://[not a url"}});
  EXPECT_EQ(badUrl.exitCode, 2);
  EXPECT_NE(badUrl.err.find("Invalid Supabase URL: http://[not a url"), std::string::npos) << badUrl.err;

  const ProcessResult noBundle = run({"--once"}, {{"LUMORA_BUNDLE_PATH", "/nonexistent/bundle"}});
  EXPECT_EQ(noBundle.exitCode, 2);
  EXPECT_NE(noBundle.err.find("/nonexistent/bundle"), std::string::npos);

  // A window wanted but the window module missing beside the executable (it is loaded before the display is
  // opened, so no X server is needed here).
  TempDir alone;
  fs::create_directories(alone.path() / "bin");
  // Only the executable is copied, so nothing else sits beside it in bin.
  fs::copy_file(lumora::test::runtimeDir() / "lumora-widget", alone.path() / "bin" / "lumora-widget");
  EnvChanges windowed = env();
  // An unused display number makes the run want a window. The failure comes before any connection
  // to it.
  windowed["DISPLAY"] = ":4242";
  const ProcessResult noModule =
      lumora::test::runProcess({(alone.path() / "bin" / "lumora-widget").string(), "--once"}, windowed);
  EXPECT_EQ(noModule.exitCode, 2);
  EXPECT_NE(noModule.err.find("cannot load the window support"), std::string::npos) << noModule.err;
}

}  // namespace
