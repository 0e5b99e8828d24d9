/*
 * Runs one widget in the process. runWidget answers --describe with a JSON summary, checks the
 * chosen size, picks either a window or an output directory, and hands the rest to a Host. Host
 * builds a HostController with a MainActorScheduler as its clock and loop, plus a set of output
 * callbacks. It then drives the main actor's loop until finish is called, either by polling it
 * between window events or by running it outright when writing files. The render callback lays out
 * and draws each entry, and present sends the picture to the window or to <family>.png. widgetMain
 * tunes malloc, parses options and maps exceptions to exit statuses.
 */
#include "platform/widgetkit/WidgetHost.hpp"

#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

#include <cairo.h>

#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/strand.hpp>
#include <asio/system_timer.hpp>
#include <nlohmann/json.hpp>

#include "platform/foundation/Error.hpp"
#include "platform/intents/IntentRunner.hpp"
#include "platform/log/Logger.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/tasks/Tasks.hpp"
#include "platform/widgetkit/HostOptions.hpp"
#include "platform/widgetkit/HostController.hpp"
#include "platform/widgetkit/WidgetDrawing.hpp"
#include "platform/widgetkit/Window.hpp"

namespace platform::widgetkit {
namespace {

namespace fs = std::filesystem;

tasks::MainActor& mainActor() { return tasks::MainActor::shared(); }

// The controller's clock and loop in the process: the system clock and the main actor; renders go to the
// shared pool one at a time (one picture in the making at most, and Pango and fontconfig used by one thread at a
// time).
class MainActorScheduler final : public Scheduler {
 public:
  Date now() const override { return platform::now(); }

  // The action runs on the main actor when the date comes. A wait that ends with an error code
  // skips it, as when the returned timer is destroyed and the wait is cancelled, so dropping the
  // timer is how a caller cancels.
  std::unique_ptr<Timer> at(Date date, std::function<void()> action) override {
    auto timer = std::make_unique<SystemTimer>(mainActor().context());
    timer->timer.expires_at(date);
    timer->timer.async_wait([action = std::move(action)](const std::error_code& ec) {
      if (!ec) action();
    });
    return timer;
  }

  void post(std::function<void()> action) override { asio::post(mainActor().context(), std::move(action)); }

  // The job runs on drawing_, a strand over the shared pool, so two jobs never overlap. The
  // callback the job returns is posted back to the main actor, so its result is handled on the
  // controller's loop.
  void background(std::function<std::function<void()>()> job) override {
    asio::post(drawing_, [job = std::move(job)] {
      auto then = job();
      asio::post(mainActor().context(), std::move(then));
    });
  }

 private:
  struct SystemTimer final : Timer {
    explicit SystemTimer(asio::io_context& context) : timer(context) {}
    asio::system_timer timer;  // destroying it cancels the wait
  };
  asio::strand<asio::io_context::executor_type> drawing_ = asio::make_strand(tasks::sharedPool().get_executor());
};

// The process around the controller: the window or the output file, signals, and the main actor's loop.
class Host {
 public:
  // Members are initialized in declaration order: output_ comes before scale_, which reads it, and
  // scheduler_ before controller_, which takes it. Files are drawn at scale 2, while a window uses
  // the desktop's scale, which loads the window module.
  Host(const WidgetConfiguration& configuration, const HostOptions& options, std::optional<fs::path> output)
      : options_(options),
        output_(std::move(output)),
        scale_(options.scale.value_or(output_ ? 2 : Window::displayScale())),
        displayName_(configuration.displayName),
        signals_(mainActor().context(), SIGINT, SIGTERM),
        controller_(configuration, settings(options, output_.has_value()), scheduler_, makeOutput()) {}

  // The signal wait, the window and the start call are all set up before the loop runs, and start
  // is posted rather than called so it runs inside the loop. Returns the status stored by finish,
  // or 0 when the loop ended without one.
  int run() {
    signals_.async_wait([this](const std::error_code& ec, int signal) {
      if (!ec) controller_.interrupt(signal);
    });
    if (!output_) {
      const PointSize size = pointSize(options_.family);
      // Window size in pixels: small at scale 2 is 340 by 340, with a 44-pixel corner radius.
      window_ = Window::open(displayName_, pixels(size.width), pixels(size.height), kWidgetCornerRadius * scale_);
    }
    asio::post(mainActor().context(), [this] { controller_.start(); });
    if (window_) {
      runWindowLoop();
    } else {
      mainActor().run();
    }
    return status_;
  }

 private:
  static HostController::Settings settings(const HostOptions& options, bool headless) {
    HostController::Settings s;
    s.context = TimelineProviderContext{options.family, false, pointSize(options.family)};
    s.once = options.once;
    s.pressButton = options.pressButton;
    // A one-shot file shows the timeline's entry only: the placeholder would be written and replaced at once.
    s.drawsPlaceholder = !(headless && options.once);
    return s;
  }

  // Rounds to the nearest pixel: 170 points at scale 1.25 are 212.5, stored as 213.
  int pixels(double points) const { return static_cast<int>(points * scale_ + 0.5); }

  HostController::Output makeOutput() {
    HostController::Output out;
    const WidgetFamily family = options_.family;
    const double scale = scale_;
    const bool windowed = !output_;
    // The callback holds copies of family, scale and mode rather than this, so it reads no Host
    // member.
    out.render = [family, scale, windowed](const HostedEntry& entry) {
      RenderedEntry rendered{layoutWidget(entry.body(), family), std::nullopt};
      rendered.image.emplace(drawWidget(rendered.tree, family, scale));
      if (windowed) {
        // A window has no see-through pixels: the widget lies on the host's opaque white widget base.
        cairo_t* cr = cairo_create(rendered.image->surface());
        // DEST_OVER paints white only beneath what is there. A fully transparent corner pixel
        // becomes white, and a premultiplied half-transparent black (0, 0, 0, 0.5) becomes opaque
        // gray (0.5, 0.5, 0.5, 1).
        cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OVER);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_destroy(cr);
        // Flushing hands Cairo's drawing over to the raw pixel data that present reads directly.
        cairo_surface_flush(rendered.image->surface());
      }
      return rendered;
    };
    // These callbacks capture this. controller_ is declared after window_, so it is destroyed
    // first and they never outlive the window.
    out.present = [this](RenderedEntry& entry) { present(entry); };
    out.hide = [this] {
      if (window_) window_->hide();
    };
    out.runIntent = [](std::shared_ptr<intents::AppIntent> intent,
                       std::function<void(intents::IntentOutcome)> completion) {
      intents::runIntent(std::move(intent), std::move(completion));
    };
    out.finish = [this](int status) { finish(status); };
    return out;
  }

  // Acts once, so later calls keep the first status. Cancelling the signal wait and stopping the
  // main actor let mainActor().run() return, while the window loop watches done_ instead.
  void finish(int status) {
    if (done_) return;
    status_ = status;
    done_ = true;
    signals_.cancel();
    mainActor().stop();
  }

  // Alternates between running every ready main-actor handler without blocking and waiting up to
  // 30 ms for a window event. Timers and posted work are therefore served roughly every 30 ms. The
  // work guard keeps the context from running out of work, and restart clears a stopped state so
  // poll can run again.
  void runWindowLoop() {
    auto& context = mainActor().context();
    auto guard = asio::make_work_guard(context);
    while (!done_) {
      context.restart();
      context.poll();
      // A handler may have called finish, so stop before waiting for another event.
      if (done_) break;
      if (const auto event = window_->waitEvent(30)) {
        switch (event->kind) {
          case Window::Event::Kind::quit:
            // Closing goes through the controller; the loop ends only once finish sets done_.
            controller_.close();
            break;
          case Window::Event::Kind::exposed:
            window_->redraw();
            break;
          case Window::Event::Kind::click:
            // Converts window pixels to points: a press at pixel 200 at scale 2 is point 100, the
            // layout's units.
            controller_.click({event->x / scale_, event->y / scale_},
                              {event->releaseX / scale_, event->releaseY / scale_});
            break;
        }
      }
    }
  }

  void present(RenderedEntry& entry) {
    // An entry with no picture shows nothing.
    if (!entry.image) return;
    const ui::RasterImage& image = *entry.image;
    if (window_) {
      window_->present(cairo_image_surface_get_data(image.surface()), cairo_image_surface_get_stride(image.surface()));
      return;
    }
    // Each refresh overwrites the same file, for example out/small.png.
    const fs::path file = *output_ / (std::string(shortName(options_.family)) + ".png");
    try {
      image.writePng(file);
    } catch (const std::exception& e) {
      std::cerr << "lumora-widget: cannot write " << file.string() << ": " << e.what() << "\n";
      // A write failure ends the run with status 2.
      finish(2);
    }
  }

  HostOptions options_;
  std::optional<fs::path> output_;
  double scale_;
  std::string displayName_;
  asio::signal_set signals_;
  std::shared_ptr<MainActorScheduler> scheduler_ = std::make_shared<MainActorScheduler>();
  std::unique_ptr<Window> window_;
  HostController controller_;
  bool done_ = false;
  int status_ = 0;
};

// Printed with a two-space indent; families are listed by description, for example "systemSmall".
std::string describe(const WidgetConfiguration& c) {
  nlohmann::json families = nlohmann::json::array();
  for (auto f : c.families) families.push_back(std::string(description(f)));
  return nlohmann::json{{"kind", c.kind},
                        {"displayName", c.displayName},
                        {"description", c.descriptionText},
                        {"families", families}}
      .dump(2);
}

}  // namespace

int runWidget(const WidgetConfiguration& configuration, const HostOptions& options) {
  // --describe answers before any size check or display probe.
  if (options.describe) {
    std::cout << describe(configuration) << "\n";
    return 0;
  }
  if (std::find(configuration.families.begin(), configuration.families.end(), options.family) ==
      configuration.families.end())
    throw UsageError("the widget does not offer the size " + std::string(shortName(options.family)));

  std::optional<fs::path> output = options.output;
  // With no --output and neither DISPLAY nor WAYLAND_DISPLAY set, files go to ./out.
  if (!output && !Window::displayAvailable()) output = fs::path("out");
  if (output) {
    std::error_code ec;
    // The error from create_directories is ignored, since an existing directory is fine; the
    // is_directory check that follows decides.
    fs::create_directories(*output, ec);
    if (!fs::is_directory(*output, ec)) throw UsageError("cannot create the output directory " + output->string());
    std::cout << "Writing " << (*output / (std::string(shortName(options.family)) + ".png")).string() << std::endl;
  }
  Host host(configuration, options, output);
  return host.run();
}

// Options are parsed and --help answered before logging, the runtime's threads or the widget
// exist; body() runs within the runtime's lifetime.
int widgetMain(int argc, const char* const* argv, const std::function<WidgetConfiguration()>& body,
               const std::vector<std::string>& buttonNames) {
  // One malloc arena for every thread, and blocks of 128 KiB and more mapped apart and unmapped when freed, so a
  // refresh's pictures and bytes go back to the system instead of staying in per-thread arenas.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  try {
    const HostOptions options = HostOptions::parse(argc, argv, buttonNames);
    if (options.help) {
      std::cout << HostOptions::usage("lumora-widget", buttonNames);
      return 0;
    }
    log::configureFromEnvironment();
    // Owns the threads every later part uses; ends them before this function returns.
    Runtime runtime;
    const WidgetConfiguration configuration = body();
    const int status = runWidget(configuration, options);
    runtime.shutdown();  // before the configuration, which tasks still running may use, goes
    return status;
  } catch (const Error& e) {
    // Bad options and bad settings alike.
    std::cerr << "lumora-widget: " << e.what() << "\n";
    // A platform::Error ends the run with status 2, any other exception with 1.
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "lumora-widget: cannot go on: " << e.what() << "\n";
    return 1;
  } catch (...) {
    std::cerr << "lumora-widget: cannot go on: an unknown error occurred\n";
    return 1;
  }
}

}  // namespace platform::widgetkit
