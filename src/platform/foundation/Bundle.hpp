#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Data.hpp"

namespace platform {

// A resource directory with an optional Info.json that holds the bundle's identifier and its settings.
//
// Resources are plain files: a resource's base name is its file name without the last extension, its type is
// that extension. A type matches exactly (case-sensitively); within one type, paths come in file-name order.
class Bundle {
 public:
  // Opens a bundle directory. Throws SettingsError when Info.json exists but is not a JSON object.
  explicit Bundle(std::filesystem::path root);

  // The extension's own bundle: $LUMORA_BUNDLE_PATH, or the bundle installed next to the executable.
  // Throws SettingsError when none is found.
  static const Bundle& main();

  const std::filesystem::path& bundlePath() const { return root_; }
  // "identifier" of Info.json; none when the file or the member is missing.
  std::optional<std::string> bundleIdentifier() const;

  // The path of one resource by base name and type, at the top level or in a subdirectory; none when absent.
  std::optional<std::filesystem::path> path(std::string_view name, std::string_view type,
                                            std::string_view subdirectory = {}) const;
  // The paths of all resources of one type, at the top level or in a subdirectory (none when it is missing).
  std::vector<std::filesystem::path> paths(std::string_view type, std::string_view subdirectory = {}) const;

  // A text member of Info.json: none when missing, SettingsError naming the file and key when not text.
  std::optional<std::string> infoString(std::string_view key) const;
  const nlohmann::json& info() const { return info_; }

 private:
  std::filesystem::path root_;
  nlohmann::json info_ = nlohmann::json::object();
};

// The complete contents of a regular file; none when it cannot be read.
std::optional<Data> readFile(const std::filesystem::path& path);

// The file's base name (last component without its last extension) and its extension, as path operations split.
std::string lastPathComponent(const std::filesystem::path& path);
std::string deletingPathExtension(std::string_view fileName);
std::string pathExtension(std::string_view fileName);

// The directory of the running executable.
std::filesystem::path executableDirectory();

}  // namespace platform
