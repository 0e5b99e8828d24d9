#pragma once

#include <string>

namespace lumora {

// The widget's fixed settings, read once from the bundle's Info.json; the backend's URL and key may be
// overridden by LUMORA_BASE_URL and LUMORA_ANON_KEY.
struct Settings {
  std::string baseURL;     // "SupabaseURL"
  std::string anonKey;     // "SupabaseAnonKey"; never logged
  std::string appGroup;    // "AppGroupIdentifier": suite of the preferences shared with the host app
  std::string widgetKind;  // "WidgetKind"

  // The settings of the main bundle. Throws platform::SettingsError naming the file and the key when a setting
  // is missing or has the wrong type.
  static const Settings& shared();
};

}  // namespace lumora
