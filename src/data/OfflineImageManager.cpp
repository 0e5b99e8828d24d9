#include "data/OfflineImageManager.hpp"

#include <array>
#include <string_view>

#include "platform/foundation/NoDestructor.hpp"
#include "platform/foundation/Random.hpp"
#include "platform/log/BundleLogger.hpp"
#include "platform/log/Logger.hpp"

namespace lumora {
namespace {

constexpr std::array<std::string_view, 3> kImageTypes = {"jpg", "jpeg", "png"};
constexpr std::string_view kSubdirectory = "OfflineImages";
constexpr std::array<std::string_view, 3> kFixedFileNames = {
    "0-009_My_disability_is_that_I_cannot_use_m.jpeg",
    "0-012_Get_busy_living_or_get_busy_dying_.jpeg",
    "0-015_It_is_a_waste_of_time_to_be_angry_ab.jpeg",
};

// Made at the first log line and kept until the process ends (never destroyed, so that tasks still running
// while the process exits can log).
const platform::log::Logger& logger() {
  static const platform::NoDestructor<platform::log::Logger> instance(
      platform::log::bundleLogger("Travique", "OfflineImageManager"));
  return *instance;
}

std::string lowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The name test for images at the bundle's top level. Only the first word is matched without regard to case.
bool passesNameTest(std::string_view name) {
  return lowercased(name).find("offline") != std::string::npos || name.starts_with("0-") ||
         name.find("lumor") != std::string_view::npos || name.find("courage") != std::string_view::npos ||
         name.find("strength") != std::string_view::npos || name.find("pain") != std::string_view::npos;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

OfflineImageManager& OfflineImageManager::shared() {
  // Never destroyed: it lives until the process ends, also for tasks that still run during exit.
  static platform::NoDestructor<OfflineImageManager> instance(platform::Bundle::main());
  return *instance;
}

OfflineImageManager::OfflineImageManager(platform::Bundle bundle) : bundle_(std::move(bundle)) {
  std::vector<std::string> names;

  // Pass 1: every image in the subdirectory, grouped by type.
  for (const auto type : kImageTypes)
    for (const auto& path : bundle_.paths(type, kSubdirectory))
      names.push_back(platform::lastPathComponent(path));

  // Pass 2: images at the top level whose names pass the name test.
  if (names.empty()) {
    LOG_ERROR(logger(), "No images found in OfflineImages directory, trying flat bundle search...");
    for (const auto type : kImageTypes) {
      for (const auto& path : bundle_.paths(type)) {
        std::string name = platform::lastPathComponent(path);
        if (passesNameTest(name)) names.push_back(std::move(name));
      }
    }
  }

  // Pass 3: the fixed file names, in the subdirectory or at the top level.
  if (names.empty()) {
    LOG_ERROR(logger(), "Still no images found, checking for specific files...");
    for (const auto fileName : kFixedFileNames) {
      const std::string base = platform::deletingPathExtension(fileName);
      const std::string type = platform::pathExtension(fileName);
      if (bundle_.path(base, type, kSubdirectory)) {
        names.emplace_back(fileName);
        LOG_INFO(logger(), "Found test file: %s", fileName);
      } else if (bundle_.path(base, type)) {
        names.emplace_back(fileName);
        LOG_INFO(logger(), "Found test file in root bundle: %s", fileName);
      }
    }
  }

  offlineImageNames = std::move(names);
  LOG_INFO(logger(), "OfflineImageManager initialized with %ld offline images from shared bundle",
           offlineImageNames.size());

  if (!offlineImageNames.empty()) {
    LOG_DEBUG(logger(), "Found offline images: %s", joined(offlineImageNames));
    return;
  }

  LOG_ERROR(logger(), "CRITICAL: No offline images found in bundle after trying multiple methods!");
  LOG_ERROR(logger(), "Bundle path: %s", bundle_.bundlePath().string());
  std::vector<std::string> all;
  for (const auto type : kImageTypes)
    for (const auto& path : bundle_.paths(type)) all.push_back(platform::lastPathComponent(path));
  if (!all.empty()) {
    LOG_DEBUG(logger(), "All image files in bundle: %s", joined(all));
  } else {
    LOG_ERROR(logger(), "No image files found in bundle at all!");
  }
}

std::optional<platform::Data> OfflineImageManager::getRandomOfflineImageData() const {
  if (offlineImageNames.empty()) {
    LOG_ERROR(logger(), "No offline images available");
    return std::nullopt;
  }
  const std::string& name = offlineImageNames[platform::randomBelow(offlineImageNames.size())];
  const std::string base = platform::deletingPathExtension(name);
  const std::string type = platform::pathExtension(name);

  auto path = bundle_.path(base, type, kSubdirectory);
  if (!path) {
    path = bundle_.path(base, type);
    if (path) LOG_DEBUG(logger(), "Found image in root bundle: %s", name);
  }
  if (!path) {
    LOG_ERROR(logger(), "Failed to load offline image: %s from any location", name);
    return std::nullopt;
  }
  auto bytes = platform::readFile(*path);
  if (!bytes) {
    LOG_ERROR(logger(), "Failed to load offline image: %s from any location", name);
    return std::nullopt;
  }
  LOG_INFO(logger(), "Loaded offline image: %s, size: %ld bytes", name, bytes->size());
  return bytes;
}

}  // namespace lumora
