// The widget in a real window on an X server (Xvfb): clicks, drags and keys as real input events.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/Bundle.hpp"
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
using namespace std::chrono_literals;
using lumora::test::ChildProcess;
using lumora::test::EnvChanges;
using lumora::test::LoopbackBackend;
using lumora::test::Reply;
using lumora::test::runProcess;
using lumora::test::TempDir;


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
      // -noreset: the server keeps its root window's properties (the desktop's resources) between clients.
      server_.emplace(std::vector<std::string>{"Xvfb", display_, "-screen", "0", "800x600x24", "-nolisten", "tcp",
                                               "-noreset"});
      // Ours only when the lock names our server: tests running at the same time may have picked the same number.
      const bool up = eventually([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); }, 10s);
      if (up && lockHolder(n) == server_->pid()) return;
      server_.reset();
    }
    display_.clear();
  }
  const std::string& display() const { return display_; }

 private:
  // The process id in the display's lock file.
  static pid_t lockHolder(int n) {
    std::ifstream in("/tmp/.X" + std::to_string(n) + "-lock");
    long pid = -1;
    in >> pid;
    return static_cast<pid_t>(pid);
  }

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

// The window's place and size on the screen, and its id.
std::map<std::string, int> windowGeometry(const std::string& display) {
  std::map<std::string, int> geometry;
  const auto r = runProcess({"xdotool", "search", "--name", "^Daily Lumora$", "getwindowgeometry", "--shell"},
                            {{"DISPLAY", display}});
  if (r.exitCode != 0) return {};
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) geometry[line.substr(0, eq)] = std::atoi(line.substr(eq + 1).c_str());
  }
  if (!geometry.count("X") || !geometry.count("WIDTH")) return {};
  return geometry;
}

TEST(WidgetWindow, ClicksSendFeedbackAndReloadDragsMoveTheWindowEscapeWaitsForThePress) {
  if (!onPath("Xvfb") || !onPath("xdotool") || !onPath("import") || !onPath("xprop"))
    GTEST_SKIP() << "needs Xvfb, xdotool, import, xprop";
  XServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  const EnvChanges onDisplay = {{"DISPLAY", x.display()}};
  auto xdotool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return runProcess(args, onDisplay).exitCode;
  };

  constexpr const char* kImage = "/storage/v1/object/public/lumoral-images//i.png";
  constexpr const char* kFeedback = "/rest/v1/rpc/increment_image_feedback_count";
  LoopbackBackend backend(LoopbackBackend::Scheme::https);
  const platform::Data image = lumora::test::encodeImage(400, 400, "png");  // left red, right blue
  backend.on("POST", "/rest/v1/rpc/get_random_image",
             Reply(200, R"({"id":7,"image_url":"i.png","likes_count":0,"dislikes_count":0})"));
  backend.on("GET", kImage, Reply(200, image.string(), "image/png"));
  backend.on("POST", kFeedback, Reply(204, ""));

  TempDir config;
  TempDir scratch;
  EnvChanges env = backend.widgetEnvironment(config.path());
  env["DISPLAY"] = x.display();
  env["SDL_VIDEODRIVER"] = "x11";
  // SDL's video start-up keeps X11 and D-Bus state until exit, which sanitizer builds would report as leaks;
  // the headless runs check the widget's own memory.
  env["ASAN_OPTIONS"] = "detect_leaks=0";
  ChildProcess widget({(lumora::test::runtimeDir() / "lumora-widget").string(), "--family", "small"}, env);
  ASSERT_TRUE(backend.waitForRequests(2, 20s)) << "the widget fetched no image";

  std::map<std::string, int> geometry;
  ASSERT_TRUE(eventually([&] { return !(geometry = windowGeometry(x.display())).empty(); }))
      << "no window named Daily Lumora";
  // A standard-density display (no Xft.dpi): one pixel per point.
  EXPECT_EQ(geometry["WIDTH"], 170);
  EXPECT_EQ(geometry["HEIGHT"], 170);

  // A utility window that stays out of the taskbar and the task switcher.
  const auto props = runProcess({"xprop", "-id", std::to_string(geometry["WINDOW"]), "_NET_WM_WINDOW_TYPE",
                                 "_NET_WM_STATE"},
                                onDisplay);
  EXPECT_NE(props.out.find("_NET_WM_WINDOW_TYPE_UTILITY"), std::string::npos) << props.out;
  EXPECT_NE(props.out.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props.out;

  // The buttons' places come from the same view the widget shows, laid out as the host does.
  const lumora::LumoraEntry entry{platform::now(), 7, std::nullopt, image, std::nullopt, std::nullopt, false};
  const auto tree = platform::widgetkit::layoutWidget(lumora::LumoraWidgetEntryView(entry).body(),
                                                      platform::widgetkit::WidgetFamily::systemSmall);
  const auto* like = tree.find("Image", "hand.thumbsup.fill");
  const auto* dislike = tree.find("Image", "hand.thumbsdown.fill");
  ASSERT_TRUE(like && dislike);
  auto screen = [&](double px, double py) {
    return std::pair{std::to_string(geometry["X"] + static_cast<int>(px)),
                     std::to_string(geometry["Y"] + static_cast<int>(py))};
  };

  // The backend image is on the screen: red on the left, the thumbs-up green at the button.
  auto pixelAt = [&](double px, double py) {
    const Screenshot shot(x.display(), scratch.path() / "screen.png");
    return shot.ok() ? std::optional<Pixel>(shot.at(geometry["X"] + static_cast<int>(px),
                                                    geometry["Y"] + static_cast<int>(py)))
                     : std::nullopt;
  };
  auto showing = [&](Pixel left) {
    const auto shown = pixelAt(30, 85);
    const auto button = pixelAt(like->frame.midX(), like->frame.midY());
    return shown && button && near(*shown, left) && !near(*button, {0, 0, 255});
  };
  ASSERT_TRUE(eventually([&] { return showing({255, 0, 0}); })) << "the backend image with its bar never showed";

  // Press on like, slide to dislike, release: no click, and the window moved with the pointer.
  const auto [likeX, likeY] = screen(like->frame.midX(), like->frame.midY());
  const auto [dislikeX, dislikeY] = screen(dislike->frame.midX(), dislike->frame.midY());
  ASSERT_EQ(xdotool({"mousemove", "--sync", likeX, likeY, "mousedown", "1", "mousemove", "--sync", dislikeX,
                     dislikeY, "mouseup", "1"}),
            0);
  const int movedBy = std::stoi(dislikeX) - std::stoi(likeX);
  ASSERT_TRUE(eventually([&] {
    const auto now = windowGeometry(x.display());
    return !now.empty() && now.at("X") == geometry["X"] + movedBy;
  })) << "the drag did not move the window";
  geometry = windowGeometry(x.display());

  // A tap on the image: no drag follows the pointer afterwards.
  const auto [imageX, imageY] = screen(30, 60);
  ASSERT_EQ(xdotool({"mousemove", "--sync", imageX, imageY, "click", "1", "mousemove", "--sync",
                     std::to_string(std::stoi(imageX) + 60), std::to_string(std::stoi(imageY) + 40)}),
            0);
  // A like: one feedback call, then at once a new timeline with the backend's next (green) image.
  backend.on("GET", kImage, Reply(200, lumora::test::solidPng(64, 64, 0, 1, 0).string(), "image/png"));
  const auto [likeX2, likeY2] = screen(like->frame.midX(), like->frame.midY());
  ASSERT_EQ(xdotool({"mousemove", "--sync", likeX2, likeY2, "click", "1"}), 0);
  ASSERT_TRUE(backend.waitForRequests(5, 20s)) << "no feedback and reload arrived";
  EXPECT_EQ(windowGeometry(x.display()).at("X"), geometry["X"]) << "the tap dragged the window";
  auto requests = backend.requests();
  EXPECT_EQ(requests[2].path, kFeedback);
  EXPECT_EQ(nlohmann::json::parse(requests[2].body),
            nlohmann::json::parse(R"({"p_image_id":7,"p_feedback_type":"like"})"));
  EXPECT_EQ(requests[3].path, "/rest/v1/rpc/get_random_image");
  EXPECT_EQ(requests[4].path, kImage);
  EXPECT_TRUE(eventually([&] {
    const auto shown = pixelAt(30, 85);
    return shown && near(*shown, {0, 255, 0});
  })) << "the new picture never showed";

  // Escape while a like is on its way: the window goes at once, the process waits for the call.
  auto gate = std::make_shared<lumora::test::Gate>();
  backend.on("POST", kFeedback, Reply(204, "", "application/json", {}, gate));
  // (The pointer is still on the button: a --sync move to where it is would wait for a move that never comes.)
  ASSERT_EQ(xdotool({"click", "1"}), 0);
  ASSERT_TRUE(backend.waitForRequests(6, 20s));
  EXPECT_EQ(backend.requests()[5].path, kFeedback);
  ASSERT_EQ(xdotool({"key", "Escape"}), 0);
  EXPECT_TRUE(eventually([&] {
    return runProcess({"xdotool", "search", "--onlyvisible", "--name", "^Daily Lumora$"}, onDisplay).exitCode != 0;
  })) << "the window stayed on the screen";
  EXPECT_TRUE(widget.running()) << "the process left before the call ended";
  gate->open();
  const auto status = widget.wait(20s);
  ASSERT_TRUE(status) << "the process did not end after the call";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(backend.requests().size(), 6u) << "no reload on the way out";
}

// Sets the X resources a desktop publishes on the root window (as xrdb does).
bool publishResources(const std::string& name, const std::string& resources) {
  Display* display = XOpenDisplay(name.c_str());
  if (!display) return false;
  XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
  XCloseDisplay(display);
  return true;
}

TEST(WidgetWindow, TheDefaultScaleFollowsTheDesktop) {
  if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "needs Xvfb, xdotool";
  XServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  TempDir config;
  const EnvChanges env = {{"DISPLAY", x.display()},
                          {"WAYLAND_DISPLAY", std::nullopt},
                          {"LUMORA_BASE_URL", "http://127.0.0.1:" + std::to_string(lumora::test::closedLoopbackPort())},
                          {"XDG_CONFIG_HOME", config.path().string()},
                          {"SDL_VIDEODRIVER", "x11"},
                          {"ASAN_OPTIONS", "detect_leaks=0"}};
  const struct {
    const char* resources;  // the X resources the desktop publishes
    std::vector<std::string> args;
    int width;
  } cases[] = {
      {"", {}, 170},
      {"Xft.dpi:\t96\n", {}, 170},
      {"Xft.antialias:\t1\nXft.dpi:\t192\n", {}, 340},
      {"Xft.dpi:\t192\n", {"--scale", "1.5"}, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.resources) + " " + (c.args.empty() ? "" : c.args[1]));
    ASSERT_TRUE(publishResources(x.display(), c.resources));
    std::vector<std::string> argv = {(lumora::test::runtimeDir() / "lumora-widget").string(), "--family", "small"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess widget(argv, env);
    std::map<std::string, int> geometry;
    ASSERT_TRUE(eventually([&] { return !(geometry = windowGeometry(x.display())).empty(); }));
    EXPECT_EQ(geometry["WIDTH"], c.width);
    EXPECT_EQ(geometry["HEIGHT"], c.width);
    EXPECT_EQ(widget.terminate(), 0);
    // The server lets the window go a moment after the process.
    ASSERT_TRUE(eventually([&] { return windowGeometry(x.display()).empty(); }));
  }
}

}  // namespace
