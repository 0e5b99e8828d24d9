#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

// The preferences of one suite (an app group shared with the host app), read only.
//
// A suite's preferences are the JSON object in $XDG_CONFIG_HOME/<suite>/preferences.json (default
// ~/.config/<suite>/preferences.json), written by another member of the suite. Each object reads the file
// once, when it is opened; a missing file is an empty domain, a file that cannot be read or is not a JSON
// object is an empty domain after one error line (subsystem "platform", category "UserDefaults").
class UserDefaults {
 public:
  // Opens the suite's preferences. None when the suite cannot be located: an empty name, a name that is not a
  // single path component ("/", ".", ".." or a NUL byte), or neither an absolute $XDG_CONFIG_HOME nor $HOME.
  static std::optional<UserDefaults> withSuiteName(std::string_view suiteName);

  // Where a suite's preferences file lies; none exactly when withSuiteName gives none.
  static std::optional<std::filesystem::path> preferencesPath(std::string_view suiteName);

  // The value under `key` when it is an array of strings; none when the key is missing or holds anything
  // else.
  std::optional<std::vector<std::string>> stringArrayForKey(std::string_view key) const;

 private:
  explicit UserDefaults(nlohmann::json domain) : domain_(std::move(domain)) {}
  nlohmann::json domain_;
};

}  // namespace platform
