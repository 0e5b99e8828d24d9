#include "platform/widgetkit/WidgetHost.hpp"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/system_timer.hpp>
#include <nlohmann/json.hpp>

#include "platform/foundation/Error.hpp"
#include "platform/intents/IntentRunner.hpp"
#include "platform/log/Logger.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/tasks/Tasks.hpp"
#include "platform/ui/Layout.hpp"
#include "platform/ui/Render.hpp"
#include "platform/widgetkit/HostOptions.hpp"
#include "platform/widgetkit/SdlWindow.hpp"

namespace platform::widgetkit {
namespace {

namespace fs = std::filesystem;

const log::Logger& hostLogger() {
  static const log::Logger logger("platform", "WidgetHost");
  return logger;
}

// The corner radius of the widget's rounded shape, in points.
constexpr double kCornerRadius = 22;

void collectButtons(const ui::LayoutNode& node, std::vector<const ui::LayoutNode*>& out) {
  if (node.type == "Button") out.push_back(&node);
  for (const auto& child : node.children) collectButtons(child, out);
}

class Host {
 public:
  Host(const WidgetConfiguration& configuration, const HostOptions& options, std::optional<fs::path> output)
      : configuration_(configuration),
        options_(options),
        output_(std::move(output)),
        context_{options.family, false, pointSize(options.family)},
        size_{context_.displaySize.width, context_.displaySize.height},
        reloadTimer_(main().context()),
        entryTimer_(main().context()),
        signals_(main().context(), SIGINT, SIGTERM) {}

  int run() {
    signals_.async_wait([this](const std::error_code& ec, int) {
      if (!ec) finish(0);
    });
    if (!output_) {
      window_.emplace(configuration_.displayName, pixels(size_.width), pixels(size_.height),
                      kCornerRadius * options_.scale);
      window_->setInteractiveTest([this](double x, double y) {
        return tree_ && ui::hitTest(*tree_, {x / options_.scale, y / options_.scale}) != nullptr;
      });
    }
    asio::post(main().context(), [this] {
      show(configuration_.placeholder(context_));
      requestTimeline();
    });
    if (window_) {
      runWindowLoop();
    } else {
      main().run();
    }
    return status_;
  }

 private:
  static tasks::MainActor& main() { return tasks::MainActor::shared(); }
  int pixels(double points) const { return static_cast<int>(points * options_.scale + 0.5); }

  void finish(int status) {
    status_ = status;
    done_ = true;
    reloadTimer_.cancel();
    entryTimer_.cancel();
    signals_.cancel();
    main().stop();
  }

  void runWindowLoop() {
    auto& context = main().context();
    auto guard = asio::make_work_guard(context);
    while (!done_) {
      context.restart();
      context.poll();
      if (done_) break;
      if (const auto event = window_->waitEvent(30)) {
        switch (event->kind) {
          case SdlWindow::Event::Kind::quit:
            finish(0);
            break;
          case SdlWindow::Event::Kind::exposed:
            present();
            break;
          case SdlWindow::Event::Kind::click:
            click({event->x / options_.scale, event->y / options_.scale});
            break;
        }
      }
    }
  }

  void requestTimeline() {
    if (timelinePending_ || done_) return;
    timelinePending_ = true;
    configuration_.timeline(context_, [this](HostedTimeline timeline) {
      // The provider completes from any thread; the host continues on the main actor.
      asio::post(main().context(), [this, timeline = std::move(timeline)]() mutable {
        timelinePending_ = false;
        onTimeline(std::move(timeline));
      });
    });
  }

  void onTimeline(HostedTimeline timeline) {
    if (done_) return;
    pending_ = std::move(timeline.entries);
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const HostedEntry& a, const HostedEntry& b) { return a.date < b.date; });
    std::optional<Date> reload;
    switch (timeline.policy.kind()) {
      case TimelineReloadPolicy::Kind::after:
        reload = timeline.policy.date();
        break;
      case TimelineReloadPolicy::Kind::atEnd:
        reload = pending_.empty() ? now() : pending_.back().date;
        break;
      case TimelineReloadPolicy::Kind::never:
        break;
    }
    firstTimelineArrived_ = true;
    showDueEntries();
    if (done_) return;
    if (reload) {
      reloadTimer_.expires_at(*reload);
      reloadTimer_.async_wait([this](const std::error_code& ec) {
        if (!ec) requestTimeline();
      });
    }
  }

  // Shows the latest entry whose date has come, and waits for the next one.
  void showDueEntries() {
    const Date current = now();
    std::optional<HostedEntry> due;
    while (!pending_.empty() && pending_.front().date <= current) {
      due = std::move(pending_.front());
      pending_.erase(pending_.begin());
    }
    if (due) {
      show(std::move(*due));
    } else if (firstTimelineArrived_ && !shownTimelineEntry_ && !pending_.empty() && options_.once) {
      // With --once there is no waiting for a future entry: show the first one.
      show(std::move(pending_.front()));
      pending_.erase(pending_.begin());
    }
    if (done_ || pending_.empty()) return;
    entryTimer_.expires_at(pending_.front().date);
    entryTimer_.async_wait([this](const std::error_code& ec) {
      if (!ec) showDueEntries();
    });
  }

  void show(HostedEntry entry) {
    entry_ = std::move(entry);
    tree_ = ui::layout(entry_->body(), size_);
    image_.emplace(ui::render(*tree_, size_, options_.scale));
    present();
    if (firstTimelineArrived_) {
      shownTimelineEntry_ = true;
      if (options_.once) afterFirstTimeline();
    }
  }

  void present() {
    if (!image_) return;
    if (window_) {
      // A window has no see-through pixels: the widget lies on the host's opaque white widget base.
      ui::RasterImage opaque(image_->width(), image_->height());
      cairo_t* cr = cairo_create(opaque.surface());
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      cairo_set_source_surface(cr, image_->surface(), 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_flush(opaque.surface());
      window_->present(cairo_image_surface_get_data(opaque.surface()),
                       cairo_image_surface_get_stride(opaque.surface()));
      return;
    }
    const fs::path file = *output_ / (std::string(shortName(options_.family)) + ".png");
    try {
      image_->writePng(file);
    } catch (const std::exception& e) {
      std::cerr << "lumora-widget: cannot write " << file.string() << ": " << e.what() << "\n";
      finish(2);
    }
  }

  void click(ui::Point point) {
    if (!tree_) return;
    auto intent = ui::hitTest(*tree_, point);
    if (!intent) return;
    intents::runIntent(std::move(intent), [this](intents::IntentOutcome outcome) {
      if (!outcome.succeeded()) LOG_ERROR(hostLogger(), "Intent failed: %s", outcome.errorDescription());
      if (pressing_) {
        if (!outcome.succeeded()) std::cerr << outcome.errorDescription() << "\n";
        finish(outcome.succeeded() ? 0 : 1);
      }
    });
  }

  void afterFirstTimeline() {
    if (!options_.pressButton) {
      finish(0);
      return;
    }
    std::vector<const ui::LayoutNode*> buttons;
    collectButtons(*tree_, buttons);
    if (*options_.pressButton >= buttons.size()) {
      std::cerr << "lumora-widget: the shown entry has no such button\n";
      finish(1);
      return;
    }
    const ui::Rect frame = buttons[*options_.pressButton]->frame;
    pressing_ = true;
    click({frame.midX(), frame.midY()});
  }

  const WidgetConfiguration& configuration_;
  HostOptions options_;
  std::optional<fs::path> output_;
  TimelineProviderContext context_;
  ui::Size size_;
  asio::system_timer reloadTimer_;
  asio::system_timer entryTimer_;
  asio::signal_set signals_;
  std::optional<SdlWindow> window_;

  std::optional<HostedEntry> entry_;
  std::vector<HostedEntry> pending_;
  std::optional<ui::LayoutNode> tree_;
  std::optional<ui::RasterImage> image_;
  bool timelinePending_ = false;
  bool firstTimelineArrived_ = false;
  bool shownTimelineEntry_ = false;
  bool pressing_ = false;
  bool done_ = false;
  int status_ = 0;
};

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
  if (options.describe) {
    std::cout << describe(configuration) << "\n";
    return 0;
  }
  if (std::find(configuration.families.begin(), configuration.families.end(), options.family) ==
      configuration.families.end())
    throw UsageError("the widget does not offer the size " + std::string(shortName(options.family)));

  std::optional<fs::path> output = options.output;
  if (!output && !SdlWindow::displayAvailable()) output = fs::path("out");
  if (output) {
    std::error_code ec;
    fs::create_directories(*output, ec);
    if (!fs::is_directory(*output, ec)) throw UsageError("cannot create the output directory " + output->string());
    std::cout << "Writing " << (*output / (std::string(shortName(options.family)) + ".png")).string() << std::endl;
  }
  Host host(configuration, options, output);
  return host.run();
}

int widgetMain(int argc, const char* const* argv, const std::function<WidgetConfiguration()>& body,
               const std::vector<std::string>& buttonNames) {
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
