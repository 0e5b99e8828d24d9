/*
 * Reads the main bundle's four settings once per process, each from its override variable when
 * that is set and non-empty, else from Info.json; a missing or empty value raises
 * platform::SettingsError.
 */
#include "data/Settings.hpp"

#include <cstdlib>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/NoDestructor.hpp"

namespace lumora {
namespace {

std::string required(const platform::Bundle& bundle, const char* key, const char* override) {
  if (override) {
    if (const char* env = std::getenv(override); env && *env) return env;
  }
  auto value = bundle.infoString(key);
  if (!value || value->empty())
    throw platform::SettingsError((bundle.bundlePath() / "Info.json").string() + ": \"" + key +
                                  "\" is missing" + (override ? std::string(" (or set ") + override + ")" : ""));
  return *value;
}

}  // namespace

const Settings& Settings::shared() {
  static const platform::NoDestructor<Settings> settings([] {
    const auto& bundle = platform::Bundle::main();
    // Braced arguments evaluate left to right, so the first missing key in this order is the one
    // reported; after a throw, the next call tries again.
    return Settings{required(bundle, "SupabaseURL", "LUMORA_BASE_URL"),
                    required(bundle, "SupabaseAnonKey", "LUMORA_ANON_KEY"),
                    required(bundle, "AppGroupIdentifier", nullptr), required(bundle, "WidgetKind", nullptr)};
  }());
  return *settings;
}

}  // namespace lumora
