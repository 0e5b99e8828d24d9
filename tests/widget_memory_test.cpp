// The whole widget process's peak resident memory for one refresh of a photograph-sized image.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/Fixtures.hpp"
#include "support/Images.hpp"
#include "support/LoopbackBackend.hpp"
#include "support/Process.hpp"

namespace {

using lumora::test::LoopbackBackend;
using lumora::test::Reply;
using lumora::test::TempDir;


#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // sanitizers multiply memory use
#else
constexpr bool kSanitized = false;
#endif

TEST(WidgetMemory, OneRefreshOfATwelveMegapixelJpegOverHttp) {
  if (kSanitized) GTEST_SKIP() << "memory is only measured in plain builds";
  // 4000x3000, about 2.5 MB as JPEG.
  const platform::Data jpeg = lumora::test::photoLikeImage(4000, 3000, "jpeg");
  LoopbackBackend backend(LoopbackBackend::Scheme::http);
  backend.on("POST", "/rest/v1/rpc/get_random_image",
             Reply(200, R"({"id":7,"image_url":"photo.jpg","likes_count":0,"dislikes_count":0})"));
  backend.on("GET", "/storage/v1/object/public/lumoral-images//photo.jpg",
             Reply(200, jpeg.string(), "image/jpeg"));

  TempDir work;
  const auto report = work.path() / "report";
  // The launcher is a small process of its own: Linux carries a parent's high-water mark into an exec'd
  // child, so this test process must not be the widget's parent.
  auto env = backend.widgetEnvironment(work.path());
  env["LUMORA_LOG_LEVEL"] = "error";
  const auto r = lumora::test::runProcess(
      {(lumora::test::runtimeDir() / "lumora-rss-launcher").string(), report.string(),
       (lumora::test::runtimeDir() / "lumora-widget").string(), "--once", "--family", "large", "--scale", "2",
       "--output", work.path().string()},
      env);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(backend.requests().size(), 2u) << "the image was not fetched";
  ASSERT_TRUE(std::filesystem::exists(work.path() / "large.png"));
  long peakKiB = 0;
  double seconds = 0;
  int status = -1;
  std::ifstream(report) >> peakKiB >> seconds >> status;
  std::printf("peak resident memory: %.1f MiB\n", peakKiB / 1024.0);
  RecordProperty("peak_rss_kib", std::to_string(peakKiB));
  // The whole process within 25 MiB (it measures about 24 MiB, most of it library pages).
  constexpr long kBoundKiB = 25 * 1024;
  EXPECT_LE(peakKiB, kBoundKiB);
}

}  // namespace
