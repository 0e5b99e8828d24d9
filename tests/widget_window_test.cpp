// The widget in a real window on an X server (Xvfb): a click on the like button with a real input event.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/ui/Layout.hpp"
#include "platform/widgetkit/WidgetFamily.hpp"
#include "support/Fixtures.hpp"
#include "support/Images.hpp"
#include "support/LoopbackBackend.hpp"
#include "support/Process.hpp"
#include "widget/LumoraEntry.hpp"
#include "widget/LumoraWidgetEntryView.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumora::test::ChildProcess;
using lumora::test::EnvChanges;
using lumora::test::LoopbackBackend;
using lumora::test::Reply;
using lumora::test::runProcess;
using lumora::test::TempDir;

constexpr const char* kHost = "backend.lumora.test";

bool onPath(const std::string& program) { return runProcess({"sh", "-c", "command -v " + program}).exitCode == 0; }

// Waits for a condition, checking it again every 50 ms until the deadline.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

class XServer {
 public:
  XServer() {
    for (int n = 90; n < 140; ++n) {
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      display_ = ":" + std::to_string(n);
      server_.emplace(std::vector<std::string>{"Xvfb", display_, "-screen", "0", "800x600x24", "-nolisten", "tcp"});
      if (eventually([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); }, 10s)) return;
      server_.reset();
    }
    display_.clear();
  }
  const std::string& display() const { return display_; }

 private:
  std::string display_;
  std::optional<ChildProcess> server_;
};

struct Pixel {
  int r, g, b;
};

// A screenshot of the whole screen.
class Screenshot {
 public:
  Screenshot(const std::string& display, const fs::path& file) {
    const auto r = runProcess({"import", "-display", display, "-window", "root", file.string()}, {}, 20s);
    if (r.exitCode == 0) surface_ = cairo_image_surface_create_from_png(file.c_str());
  }
  ~Screenshot() {
    if (surface_) cairo_surface_destroy(surface_);
  }
  bool ok() const { return surface_ && cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  Pixel at(int x, int y) const {
    const auto* data = cairo_image_surface_get_data(surface_);
    std::uint32_t v = 0;
    std::memcpy(&v, data + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface_) + x * 4, 4);
    return {static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)};
  }

 private:
  cairo_surface_t* surface_ = nullptr;
};

bool near(Pixel p, Pixel q, int tolerance = 24) {
  return std::abs(p.r - q.r) <= tolerance && std::abs(p.g - q.g) <= tolerance && std::abs(p.b - q.b) <= tolerance;
}

TEST(WidgetWindow, ClickingLikeInTheWindowSendsFeedback) {
  if (!onPath("Xvfb") || !onPath("xdotool") || !onPath("import")) GTEST_SKIP() << "needs Xvfb, xdotool, import";
  XServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";

  LoopbackBackend backend(LoopbackBackend::Scheme::https);
  const platform::Data image = lumora::test::encodeImage(400, 400, "png");  // left red, right blue
  backend.on("POST", "/rest/v1/rpc/get_random_image",
             Reply(200, R"({"id":7,"image_url":"i.png","likes_count":0,"dislikes_count":0})"));
  backend.on("GET", "/storage/v1/object/public/lumoral-images//i.png", Reply(200, image.string(), "image/png"));
  backend.on("POST", "/rest/v1/rpc/increment_image_feedback_count", Reply(204, ""));

  TempDir config;
  TempDir scratch;
  const EnvChanges env = {{"DISPLAY", x.display()},
                          {"WAYLAND_DISPLAY", std::nullopt},
                          {"LUMORA_BASE_URL", std::string("https://") + kHost},
                          {"LUMORA_ANON_KEY", "test-anon-key"},
                          {"LUMORA_CA_FILE", lumora::test::testTls().caFile.string()},
                          {"LUMORA_CONNECT_TO", backend.connectTo(kHost, 443)},
                          {"XDG_CONFIG_HOME", config.path().string()},
                          {"SDL_VIDEODRIVER", "x11"},
                          // SDL's video start-up keeps X11 and D-Bus state until exit, which sanitizer builds
                          // would report as leaks; the headless runs check the widget's own memory.
                          {"ASAN_OPTIONS", "detect_leaks=0"}};
  ChildProcess widget({(lumora::test::runtimeDir() / "lumora-widget").string(), "--family", "small"}, env);
  ASSERT_TRUE(backend.waitForRequests(2, 20s)) << "the widget fetched no image";

  // Where the window is on the screen.
  std::map<std::string, int> geometry;
  ASSERT_TRUE(eventually([&] {
    const auto r = runProcess({"xdotool", "search", "--name", "^Daily Lumora$", "getwindowgeometry", "--shell"},
                              {{"DISPLAY", x.display()}});
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) geometry[line.substr(0, eq)] = std::atoi(line.substr(eq + 1).c_str());
    }
    return r.exitCode == 0 && geometry.count("X") && geometry.count("WIDTH");
  })) << "no window named Daily Lumora";
  EXPECT_EQ(geometry["WIDTH"], 340);
  EXPECT_EQ(geometry["HEIGHT"], 340);

  // The button's place comes from the same view the widget shows.
  const lumora::LumoraEntry entry{platform::now(), 7, std::nullopt, image, std::nullopt, std::nullopt, false};
  const auto tree = platform::ui::layout(lumora::LumoraWidgetEntryView(entry).body(), {170, 170});
  const auto* like = tree.find("Button");
  ASSERT_NE(like, nullptr);
  const int likeX = geometry["X"] + static_cast<int>(like->frame.midX() * 2);
  const int likeY = geometry["Y"] + static_cast<int>(like->frame.midY() * 2);

  // The backend image is on the screen: red on the left, the thumbs-up green at the button.
  ASSERT_TRUE(eventually([&] {
    const Screenshot shot(x.display(), scratch.path() / "screen.png");
    return shot.ok() && near(shot.at(geometry["X"] + 40, geometry["Y"] + 170), {255, 0, 0}) &&
           !near(shot.at(likeX, likeY), {0, 0, 255});
  })) << "the backend image with its bar never showed";

  const auto click = runProcess({"xdotool", "mousemove", "--sync", std::to_string(likeX), std::to_string(likeY),
                                 "click", "1"},
                                {{"DISPLAY", x.display()}});
  ASSERT_EQ(click.exitCode, 0) << click.err;
  ASSERT_TRUE(backend.waitForRequests(3, 20s)) << "no feedback arrived";
  const auto requests = backend.requests();
  EXPECT_EQ(requests[2].path, "/rest/v1/rpc/increment_image_feedback_count");
  EXPECT_EQ(nlohmann::json::parse(requests[2].body),
            nlohmann::json::parse(R"({"p_image_id":7,"p_feedback_type":"like"})"));

  EXPECT_EQ(widget.terminate(), 0);
}

}  // namespace
