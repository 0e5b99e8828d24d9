// lumora-render-probe: the memory of one whole render, measured per process.
//
//   lumora-render-probe <image> <small|medium|large> <scale> <out.png> [--max-rss-kb N]
//       checks the image, lays it out in a view like the widget's and renders it, writes the PNG and reports
//       the peak resident memory of the process (getrusage); with --max-rss-kb, exits 3 when the peak is
//       above N.
//   lumora-render-probe --make <jpeg|png> <width> <height> <out>
//       writes a photo-like input image.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "BenchImages.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/ui/Render.hpp"
#include "platform/widgetkit/WidgetFamily.hpp"

namespace {

long peakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int usage() {
  std::fprintf(stderr,
               "usage: lumora-render-probe <image> <small|medium|large> <scale> <out.png> [--max-rss-kb N]\n"
               "       lumora-render-probe --make <jpeg|png> <width> <height> <out>\n");
  return 2;
}

int make(const std::string& format, int width, int height, const std::string& out) {
  const auto data = lumora::bench::makeImage(width, height, format);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return file ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--make")
    return make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  if (argc != 5 && argc != 7) return usage();
  long limit = 0;
  if (argc == 7) {
    if (std::string(argv[5]) != "--max-rss-kb") return usage();
    limit = std::atol(argv[6]);
  }
  const auto family = platform::widgetkit::familyFromShortName(argv[2]);
  const double scale = std::atof(argv[3]);
  if (!family || !(scale > 0)) return usage();

  const auto data = platform::readFile(argv[1]);
  if (!data) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto image = platform::ui::BitmapImage::decode(*data);
  const double checked = millisecondsSince(start);
  if (!image) {
    std::fprintf(stderr, "%s does not decode (status %d)\n", argv[1],
                 static_cast<int>(platform::ui::BitmapImage::check(*data).status));
    return 1;
  }
  const auto points = platform::widgetkit::pointSize(*family);
  const auto renderStart = std::chrono::steady_clock::now();
  const auto raster =
      platform::ui::render(lumora::bench::entryLikeView(*image), {points.width, points.height}, scale);
  const double rendered = millisecondsSince(renderStart);
  raster.writePng(argv[4]);

  const long peak = peakResidentKilobytes();
  std::printf(
      "%s: %s %dx%d, %zu bytes; %s at %gx: %dx%d px; check %.1f ms, layout+render %.1f ms; peak RSS %ld KB\n",
      argv[1], image->format().c_str(), image->pixelSize().width, image->pixelSize().height, data->size(),
      argv[2], scale, raster.width(), raster.height(), checked, rendered, peak);
  if (limit > 0 && peak > limit) {
    std::fprintf(stderr, "peak RSS %ld KB is above the limit of %ld KB\n", peak, limit);
    return 3;
  }
  return 0;
}
