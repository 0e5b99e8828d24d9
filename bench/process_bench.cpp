// Whole-process benchmark: `lumora-widget --once --family large --scale 2` against the loopback backend, from
// start to the written PNG, for photo-like 12-megapixel images over HTTP and HTTPS, a 12-megapixel PNG and
// the offline fallback, side by side with what a Linux user might script instead (curl for the call, curl for
// the download, ImageMagick's convert to fit the image into the same size). Each run goes through
// lumora-rss-launcher, a small process of its own, so that the peak resident memory is the widget's and not
// this program's (Linux carries a parent's high-water mark into an exec'd child). Medians of the runs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/Fixtures.hpp"
#include "support/Images.hpp"
#include "support/LoopbackBackend.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using lumora::test::LoopbackBackend;
using lumora::test::Reply;

// The widget and curl are given this host name; LUMORA_CONNECT_TO and curl's --connect-to send it
// to the loopback backend instead of resolving it.
constexpr const char* kHost = "backend.lumora.test";
constexpr const char* kRpcPath = "/rest/v1/rpc/get_random_image";

void usage(const char* name) {
  std::printf("usage: %s [--runs N] [--widget PATH]... [--continuous REFRESHES]\n", name);
  std::printf(
      "\n"
      "Runs lumora-widget --once --family large --scale 2 against a loopback backend N times\n"
      "per case (default 10) and prints the median wall time and peak resident memory of each\n"
      "case: a photo-like 12-megapixel JPEG over HTTP and over HTTPS, a 12-megapixel PNG, the\n"
      "offline image, and curl + curl + convert doing the same job for the JPEG.\n"
      "\n"
      "--widget PATH          measure this build of lumora-widget (its bundle next to it, as in\n"
      "                       the build tree); given more than once, side by side\n"
      "--continuous REFRESHES also run the widget without --once through REFRESHES reloads (one\n"
      "                       a minute) and print its high-water mark after each\n");
}

// This is one run as the launcher reports it. A status of -1 marks a run whose report could not be
// read, and median() sets the status to 0.
struct Measure {
  double seconds = 0;
  long peakKiB = 0;
  int status = -1;
};

// The result holds pointers into the strings' own buffers and ends with the null that posix_spawn
// expects, so the strings must outlive its use.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Each inherited entry whose NAME= prefix matches an extra's is dropped, then the extras are
// appended. For example, with DISPLAY= among the extras, an inherited DISPLAY=:0 is dropped and
// the child sees DISPLAY empty.
std::vector<std::string> environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
      return entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
    });
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Starts argv[0], searched on PATH so that plain "sh" works, with standard output and error sent
// to /dev/null. A failure to start ends the whole benchmark with status 1.
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env = environment(extraEnv);
  auto args = pointers(argv);
  auto envp = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  return pid;
}

// Runs a command through the launcher, which reports the command's peak RSS, wall time and status.
Measure runMeasured(const fs::path& report, std::vector<std::string> argv,
                    const std::vector<std::string>& env) {
  // The launcher gets the report path first and the command after it, and writes peak KiB, seconds
  // and status there in that order; its own exit status is not used.
  argv.insert(argv.begin(), {(lumora::test::runtimeDir() / "lumora-rss-launcher").string(), report.string()});
  int status = 0;
  waitpid(spawn(argv, env), &status, 0);
  Measure m;
  std::ifstream in(report);
  // An unreadable or short report marks the run failed, and main treats that as fatal.
  if (!(in >> m.peakKiB >> m.seconds >> m.status)) m.status = -1;
  return m;
}

// Times and peaks are sorted separately, so the two medians may come from different runs. For an
// even count the upper middle is taken, e.g. index 5 of 10. main keeps runs at least 1, so no list
// is empty.
Measure median(const std::vector<Measure>& runs) {
  std::vector<double> seconds;
  std::vector<long> peaks;
  for (const auto& r : runs) {
    seconds.push_back(r.seconds);
    peaks.push_back(r.peakKiB);
  }
  std::sort(seconds.begin(), seconds.end());
  std::sort(peaks.begin(), peaks.end());
  return {seconds[seconds.size() / 2], peaks[peaks.size() / 2], 0};
}

// Reads the VmHWM value in kB from /proc/PID/status; atol skips the spaces after the label and
// stops at the unit. Returns -1 when the line is not found, as when the process is gone.
long highWaterKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  int refreshes = 0;
  std::vector<std::string> widgets;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(argv[0]);
      return 0;
    }
    // --widget may repeat; --runs is kept at least 1 and --continuous at least 0. An unknown
    // option, or one without its value, prints usage and exits 2.
    if (arg == "--widget" && i + 1 < argc) {
      widgets.push_back(argv[++i]);
    } else if ((arg == "--runs" || arg == "--continuous") && i + 1 < argc) {
      (arg == "--runs" ? runs : refreshes) = std::max(arg == "--runs" ? 1 : 0, std::atoi(argv[++i]));
    } else {
      usage(argv[0]);
      return 2;
    }
  }

  // Without --widget, the lumora-widget in the runtime directory, where the launcher also lives,
  // is measured.
  if (widgets.empty()) widgets.push_back((lumora::test::runtimeDir() / "lumora-widget").string());

  std::printf("making photo-like 12-megapixel images...\n");
  // 4000 x 3000 is 12,000,000 pixels; both encodings are made once and served from memory for
  // every run.
  const platform::Data jpeg = lumora::test::photoLikeImage(4000, 3000, "jpeg");
  const platform::Data png = lumora::test::photoLikeImage(4000, 3000, "png");
  std::printf("JPEG %.1f MB, PNG %.1f MB\n", jpeg.size() / 1e6, png.size() / 1e6);

  // Registers the RPC reply naming photo.jpg and the storage path, with its double slash, that the
  // pipeline below also requests; the HTTP and HTTPS backends get the same routes.
  const auto serve = [&](LoopbackBackend& backend) {
    backend.on("POST", kRpcPath,
               Reply(200, R"({"id":1,"image_url":"photo.jpg","likes_count":0,"dislikes_count":0})"));
    backend.on("GET", "/storage/v1/object/public/lumoral-images//photo.jpg",
               Reply(200, jpeg.string(), "image/jpeg"));
  };
  LoopbackBackend http(LoopbackBackend::Scheme::http);
  serve(http);
  LoopbackBackend https(LoopbackBackend::Scheme::https);
  serve(https);
  LoopbackBackend pngBackend(LoopbackBackend::Scheme::http);
  pngBackend.on("POST", kRpcPath,
                Reply(200, R"({"id":1,"image_url":"photo.png","likes_count":0,"dislikes_count":0})"));
  pngBackend.on("GET", "/storage/v1/object/public/lumoral-images//photo.png",
                Reply(200, png.string(), "image/png"));
  // Its RPC answers 503 with an empty body and it has no image route; this backend serves the case
  // labelled offline image.
  LoopbackBackend failing(LoopbackBackend::Scheme::http);
  failing.on("POST", kRpcPath, Reply(503, ""));

  lumora::test::TempDir work;
  const fs::path report = work.path() / "report";
  const auto widgetArgs = [&](const std::string& widget) {
    return std::vector<std::string>{widget,    "--once", "--family", "large",
                                    "--scale", "2",      "--output", (work.path() / "out").string()};
  };
  // Each case gets the base URL for its scheme on kHost and the backend's address for port 443 or
  // 80. The empty DISPLAY and WAYLAND_DISPLAY entries replace inherited values through
  // environment().
  const auto widgetEnv = [&](const LoopbackBackend& backend) {
    const bool tls = backend.scheme() == LoopbackBackend::Scheme::https;
    std::vector<std::string> env = {std::string("LUMORA_BASE_URL=") + (tls ? "https://" : "http://") + kHost,
                                    "LUMORA_ANON_KEY=bench-key",
                                    "LUMORA_CONNECT_TO=" + backend.connectTo(kHost, tls ? 443 : 80),
                                    "XDG_CONFIG_HOME=" + work.path().string(),
                                    "LUMORA_LOG_LEVEL=error",
                                    "DISPLAY=",
                                    "WAYLAND_DISPLAY="};
    // The system's trust store is loaded as always; the test CA is trusted in addition.
    if (tls) env.push_back("LUMORA_CA_FILE=" + lumora::test::testTls().caFile.string());
    return env;
  };
  const std::string dir = work.path().string();
  const std::string curl = "curl -sf --connect-to '" + http.connectTo(kHost, 80) + "' ";
  // The pipeline posts the same RPC, takes image_url out of record.json with sed, and downloads
  // that object. convert then fits it within 728x764 and pads it to exactly that size, centred on
  // #f2f2f2. curl's -f turns an HTTP error into a failure that set -e makes fatal.
  const std::string pipeline =
      "set -e; cd '" + dir + "'; " + curl +
      "-X POST -H 'Apikey: bench-key' -H 'Authorization: Bearer bench-key' -H 'Content-Type: "
      "application/json' "
      "-H 'Accept: application/vnd.pgrst.object+json' -d '{\"category_ids\":null}' "
      "http://" +
      kHost + kRpcPath +
      " > record.json; "
      "name=$(sed -E 's/.*\"image_url\":\"([^\"]*)\".*/\\1/' record.json); " +
      curl + "-o image.jpg \"http://" + kHost +
      "/storage/v1/object/public/lumoral-images//$name\"; "
      "convert image.jpg -resize 728x764 -background '#f2f2f2' -gravity center -extent 728x764 baseline.png";

  struct Case {
    std::string name;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::vector<Measure> runs;
  };
  std::vector<Case> cases;
  // Each widget gets four cases, tagged [1], [2] and so on only when more than one widget is
  // given.
  for (std::size_t w = 0; w < widgets.size(); ++w) {
    const std::string tag = widgets.size() > 1 ? "[" + std::to_string(w + 1) + "] " : "";
    const auto args = widgetArgs(widgets[w]);
    cases.push_back({tag + "12 MP JPEG, HTTP", args, widgetEnv(http), {}});
    cases.push_back({tag + "12 MP JPEG, HTTPS", args, widgetEnv(https), {}});
    cases.push_back({tag + "12 MP PNG, HTTP", args, widgetEnv(pngBackend), {}});
    cases.push_back({tag + "offline image", args, widgetEnv(failing), {}});
  }
  // The pipeline stays last because the ratio column divides by cases.back(). Its empty env list
  // leaves the inherited environment unchanged.
  cases.push_back({"curl + curl + convert, JPEG, HTTP", {"sh", "-c", pipeline}, {}, {}});
  // Runs go round-robin, one of each case per round, so slow drift of the machine spreads over all
  // cases rather than landing on one.
  for (int i = 0; i < runs; ++i) {
    for (auto& c : cases) {
      const Measure m = runMeasured(report, c.argv, c.env);
      // A single failed run, including an unreadable report, stops the benchmark with status 1
      // before any table is printed.
      if (m.status != 0) {
        std::fprintf(stderr, "%s: the run failed (status %d)\n", c.name.c_str(), m.status);
        return 1;
      }
      c.runs.push_back(m);
    }
  }
  const Measure pipelineMedian = median(cases.back().runs);
  std::printf("\nmedians of %d runs, --once --family large --scale 2\n", runs);
  if (widgets.size() > 1)
    for (std::size_t w = 0; w < widgets.size(); ++w) std::printf("[%zu] %s\n", w + 1, widgets[w].c_str());
  std::printf("%-36s %8s %14s %12s\n", "case", "wall s", "peak RSS MiB", "time ratio");
  for (const auto& c : cases) {
    const Measure m = median(c.runs);
    // Ratio is the case's median time over the pipeline's, e.g. 0.9 s against 1.8 s prints 0.50x.
    std::printf("%-36s %8.3f %14.1f %11.2fx\n", c.name.c_str(), m.seconds, m.peakKiB / 1024.0,
                m.seconds / pipelineMedian.seconds);
  }

  // Only the first widget runs here, on the HTTP JPEG backend without --once. It is spawned
  // directly rather than through the launcher, so its high-water mark can be read from /proc while
  // it runs.
  if (refreshes > 0) {
    // The continuous mode reloads a minute after each fetch; each reload replaces large.png.
    std::printf("\ncontinuous mode, 12 MP JPEG over HTTP: high-water mark after each refresh\n");
    const fs::path out = work.path() / "continuous";
    fs::create_directories(out);
    std::vector<std::string> args = {widgets.front(), "--family",  "large", "--scale", "2",
                                     "--output",      out.string()};
    const pid_t pid = spawn(args, widgetEnv(http));
    const fs::path file = out / "large.png";
    // A refresh shows as a new inode at large.png; a failed stat before the first write just polls
    // again.
    ino_t last = 0;
    long highest = 0;
    int seen = -1;  // the placeholder comes first
    while (seen < refreshes) {
      struct stat st {};
      if (::stat(file.c_str(), &st) == 0 && st.st_ino != last) {
        last = st.st_ino;
        if (++seen > 0) {
          // VmHWM is the larger of the recorded mark, which the kernel updates lazily, and the current RSS,
          // so a later reading can be lower: the highest reading so far is the mark.
          highest = std::max(highest, highWaterKiB(pid));
          std::printf("refresh %2d: %.1f MiB\n", seen, highest / 1024.0);
          std::fflush(stdout);
        }
      }
      int status = 0;
      // An exit before the wanted number of refreshes fails the benchmark rather than leaving the
      // loop waiting forever.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        std::fprintf(stderr, "the widget ended early\n");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The widget keeps running until stopped, so it is sent SIGTERM and then reaped.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  return 0;
}
