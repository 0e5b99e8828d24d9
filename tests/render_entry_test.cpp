/*
 * Runs the built lumora-render-entry executable as a child process and judges it only from
 * outside. A complete command line must exit with 0 and leave one decodable PNG of a fixed pixel
 * size per output file. Malformed command lines must exit with 2 and print the usage line on
 * standard error. A well-formed command naming a missing image must exit with 1.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/Bundle.hpp"
#include "platform/ui/BitmapImage.hpp"
#include "support/Fixtures.hpp"
#include "support/Images.hpp"
#include "support/Process.hpp"
#include "support/UiPrint.hpp"

namespace {

using lumora::test::runProcess;
using lumora::test::TempDir;
using platform::ui::PixelSize;

const std::string kTool = (lumora::test::runtimeDir() / "lumora-render-entry").string();

TEST(RenderEntry, WritesOnePngPerSizeAtScaleTwo) {
  TempDir dir;
  // The 40x30 source differs in size and shape from every expected output, so matching dimensions
  // show that the tool sets them itself.
  const auto image = dir.write("photo.png", lumora::test::encodeImage(40, 30, "png").view());
  const auto out = dir.path() / "pngs";
  const auto result =
      runProcess({kTool, "backend", "--image", image.string(), "--id", "-12", "--out", out.string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const struct {
    const char* file;
    PixelSize size;
  } expected[] = {{"backend-small.png", {340, 340}},
                  {"backend-medium.png", {728, 340}},
                  {"backend-large.png", {728, 764}}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.file);
    const auto bytes = platform::readFile(out / e.file);
    ASSERT_TRUE(bytes);
    const auto written = platform::ui::BitmapImage::decode(*bytes);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->pixelSize(), e.size);
  }
}

TEST(RenderEntry, RejectsIncompleteCommandLines) {
  TempDir dir;
  // Each list is incomplete or malformed in its own way, and every one must be refused as a usage
  // error with code 2.
  for (const auto& argv : std::vector<std::vector<std::string>>{{kTool},
                                                                {kTool, "sideways"},
                                                                {kTool, "backend", "--image", "x.png"},
                                                                {kTool, "offline"},
                                                                {kTool, "undecodable", "--id", "12abc"},
                                                                {kTool, "preview", "--out"}}) {
    // Labels a failure with the kind argument, or with "no kind" for the list that holds only the
    // tool path.
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "no kind");
    const auto result = runProcess(argv);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("usage: lumora-render-entry"), std::string::npos);
  }
  // This command line passes the usage checks, so the missing file must give the runtime failure
  // code 1 rather than 2.
  const auto missing = runProcess({kTool, "offline", "--image", (dir.path() / "none.png").string()});
  EXPECT_EQ(missing.exitCode, 1);
}

}  // namespace
