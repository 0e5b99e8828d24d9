// Whole-process benchmark: from start to the first PNG of a backend image (a 12-megapixel JPEG served over
// loopback HTTPS), against what a Linux user might script instead: curl for the call and the download, and
// ImageMagick's convert to fit the image into the same size. Prints wall time and peak memory of each.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <vector>

#include "BenchImages.hpp"
#include "support/Fixtures.hpp"
#include "support/LoopbackBackend.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using lumora::test::LoopbackBackend;
using lumora::test::Reply;

struct Measure {
  double seconds;
  long peakKiB;
  int status;
};

// Runs a command with extra environment entries; returns its wall time and the peak resident memory of the
// largest process in it.
Measure runMeasured(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

Measure median(std::vector<Measure> runs) {
  std::sort(runs.begin(), runs.end(), [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
  Measure m = runs[runs.size() / 2];
  for (const auto& r : runs) m.peakKiB = std::max(m.peakKiB, r.peakKiB);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const char* host = "backend.lumora.test";

  std::printf("making a 12-megapixel JPEG...\n");
  const platform::Data jpeg = lumora::bench::makeImage(4000, 3000, "jpeg");
  LoopbackBackend backend(LoopbackBackend::Scheme::https, true);
  backend.on("POST", "/rest/v1/rpc/get_random_image",
             Reply(200, R"({"id":1,"image_url":"photo.jpg","likes_count":0,"dislikes_count":0})"));
  backend.on("GET", "/storage/v1/object/public/lumoral-images//photo.jpg", Reply(200, jpeg.string(), "image/jpeg"));

  lumora::test::TempDir work;
  const std::string connect = backend.connectTo(host, 443);
  const std::string ca = lumora::test::testTls().caFile.string();
  const fs::path widget = lumora::test::runtimeDir() / "lumora-widget";

  std::vector<Measure> ours;
  std::vector<Measure> baseline;
  for (int i = 0; i < runs; ++i) {
    ours.push_back(runMeasured(
        {widget.string(), "--once", "--family", "large", "--scale", "2", "--output", (work.path() / "ours").string()},
        {"LUMORA_BASE_URL=https://" + std::string(host), "LUMORA_ANON_KEY=bench-key", "LUMORA_CA_FILE=" + ca,
         "LUMORA_CONNECT_TO=" + connect, "XDG_CONFIG_HOME=" + work.path().string(), "LUMORA_LOG_LEVEL=error",
         "DISPLAY=", "WAYLAND_DISPLAY="}));
    const std::string dir = work.path().string();
    const std::string script =
        "set -e; cd '" + dir + "'; "
        "curl -sf --cacert '" + ca + "' --connect-to '" + connect + "' -X POST "
        "-H 'Apikey: bench-key' -H 'Authorization: Bearer bench-key' -H 'Content-Type: application/json' "
        "-H 'Accept: application/vnd.pgrst.object+json' -d '{\"category_ids\":null}' "
        "https://" + std::string(host) + "/rest/v1/rpc/get_random_image > record.json; "
        "name=$(sed -E 's/.*\"image_url\":\"([^\"]*)\".*/\\1/' record.json); "
        "curl -sf --cacert '" + ca + "' --connect-to '" + connect + "' -o image.jpg "
        "\"https://" + std::string(host) + "/storage/v1/object/public/lumoral-images//$name\"; "
        "convert image.jpg -resize 728x764 -background '#f2f2f2' -gravity center -extent 728x764 baseline.png";
    baseline.push_back(runMeasured({"sh", "-c", script}, {}));
  }
  const Measure a = median(ours);
  const Measure b = median(baseline);
  if (a.status != 0 || b.status != 0) {
    std::fprintf(stderr, "a run failed (widget %d, baseline %d)\n", a.status, b.status);
    return 1;
  }
  std::printf("%-34s %10s %14s\n", "12 MP JPEG -> large @2x PNG", "median s", "peak RSS MiB");
  std::printf("%-34s %10.3f %14.1f\n", "lumora-widget --once", a.seconds, a.peakKiB / 1024.0);
  std::printf("%-34s %10.3f %14.1f\n", "curl + curl + convert", b.seconds, b.peakKiB / 1024.0);
  std::printf("ratio (baseline / widget): time %.2fx, memory %.2fx\n", b.seconds / a.seconds,
              static_cast<double>(b.peakKiB) / static_cast<double>(a.peakKiB));
  return 0;
}
