/*
 * Locates a suite's preferences file under the XDG configuration directory and loads it once into
 * a JSON object that answers lookups. preferencesPath() finds the file and withSuiteName() reads
 * and parses it. An unreadable file, or one that is not a JSON object, becomes an empty domain
 * after one logged error, so every UserDefaults holds an object. Lookups read only that object in
 * memory.
 */
#include "platform/preferences/UserDefaults.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/NoDestructor.hpp"
#include "platform/log/Logger.hpp"

namespace platform {
namespace fs = std::filesystem;
namespace {

const log::Logger& logger() {
  // NoDestructor keeps the logger from being destroyed, so it can still be used at exit.
  static const NoDestructor<log::Logger> instance("platform", "UserDefaults");
  return *instance;
}

std::optional<fs::path> configDirectory() {
  // As the XDG base directory rules have it, a relative $XDG_CONFIG_HOME is ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config";
  return std::nullopt;
}

bool isSinglePathComponent(std::string_view name) {
  // Rejecting '/', "." and ".." keeps the suite's directory a direct child of the configuration
  // directory.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<fs::path> UserDefaults::preferencesPath(std::string_view suiteName) {
  if (!isSinglePathComponent(suiteName)) return std::nullopt;
  const auto base = configDirectory();
  if (!base) return std::nullopt;
  return *base / fs::path(std::string(suiteName)) / "preferences.json";
}

std::optional<UserDefaults> UserDefaults::withSuiteName(std::string_view suiteName) {
  const auto path = preferencesPath(suiteName);
  if (!path) return std::nullopt;

  std::error_code ec;
  // With an error_code, exists() does not throw; when the check itself fails it returns false, and
  // the suite reads as empty.
  if (!fs::exists(*path, ec)) return UserDefaults(nlohmann::json::object());
  const auto bytes = readFile(*path);
  if (!bytes) {
    LOG_ERROR(logger(), "Cannot read the preferences at %s; reading them as empty", path->string());
    return UserDefaults(nlohmann::json::object());
  }
  // Without exceptions, malformed JSON yields a discarded value. That value is not an object, so
  // it takes the same branch as valid JSON that is not an object.
  auto domain = nlohmann::json::parse(bytes->view(), nullptr, /*allow_exceptions=*/false);
  if (!domain.is_object()) {
    LOG_ERROR(logger(), "The preferences at %s are not a JSON object; reading them as empty", path->string());
    return UserDefaults(nlohmann::json::object());
  }
  return UserDefaults(std::move(domain));
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(std::string_view key) const {
  const auto it = domain_.find(key);
  if (it == domain_.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(it->size());
  for (const auto& element : *it) {
    // One element that is not a string makes the whole key read as none, not as a partial array.
    if (!element.is_string()) return std::nullopt;
    out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace platform
