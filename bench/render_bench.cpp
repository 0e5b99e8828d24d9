// Time to check, lay out and render one fitted image into each widget size at scale 2, for JPEG and PNG
// inputs of about 1, 12 and 48 megapixels. The inputs are made when the program starts.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>

#include "BenchImages.hpp"
#include "platform/ui/Render.hpp"
#include "platform/widgetkit/WidgetFamily.hpp"

namespace {

using namespace platform::ui;
namespace widgetkit = platform::widgetkit;

struct Input {
  const char* label;
  int width;
  int height;
};
constexpr Input kInputs[] = {{"1MP", 1152, 864}, {"12MP", 4000, 3000}, {"48MP", 8000, 6000}};
constexpr const char* kFormats[] = {"jpeg", "png"};

const platform::Data& input(const std::string& format, const Input& size) {
  static std::map<std::pair<std::string, std::string>, platform::Data> made;
  const auto key = std::make_pair(format, std::string(size.label));
  auto found = made.find(key);
  if (found == made.end())
    found = made.emplace(key, lumora::bench::makeImage(size.width, size.height, format)).first;
  return found->second;
}

// What the widget does each time it shows an entry: check the bytes, build the view, lay it out and draw it.
void checkLayoutRender(benchmark::State& state, std::string format, Input size,
                       widgetkit::WidgetFamily family) {
  const platform::Data& data = input(format, size);
  const auto points = widgetkit::pointSize(family);
  for (auto _ : state) {
    const auto image = BitmapImage::decode(data);
    if (!image) {
      state.SkipWithError("the input does not decode");
      return;
    }
    auto raster = render(lumora::bench::entryLikeView(*image), {points.width, points.height}, 2);
    benchmark::DoNotOptimize(raster.pixel(0, 0));
  }
  state.counters["input_KB"] = static_cast<double>(data.size()) / 1024;
}

// The check alone: whether the bytes decode.
void check(benchmark::State& state, std::string format, Input size) {
  const platform::Data& data = input(format, size);
  for (auto _ : state) benchmark::DoNotOptimize(BitmapImage::decode(data));
}

const bool registered = [] {
  for (const char* format : kFormats)
    for (const Input& size : kInputs) {
      const std::string name = std::string(format) + "/" + size.label;
      benchmark::RegisterBenchmark(("check/" + name).c_str(), check, format, size)
          ->Unit(benchmark::kMillisecond);
      for (const auto family : widgetkit::kAllFamilies)
        benchmark::RegisterBenchmark(
            ("render/" + name + "/" + std::string(widgetkit::shortName(family)) + "@2x").c_str(),
            checkLayoutRender, format, size, family)
            ->Unit(benchmark::kMillisecond);
    }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
