#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::net {

// Settings of every HTTP request of the process, for tests and local backends:
//   LUMORA_CONNECT_TO  comma-separated HOST:PORT:ADDR:PORT entries (curl's connect-to): a request for
//                      HOST:PORT connects to ADDR:PORT instead, keeping the host name for TLS and Host.
//   LUMORA_CA_FILE     a PEM file of CA certificates trusted in addition to the system's trust store.
struct NetworkSettings {
  std::vector<std::string> connectTo;
  std::optional<std::filesystem::path> caFile;

  // Reads the two variables. Throws platform::SettingsError for a malformed entry or an unusable CA file.
  static NetworkSettings fromEnvironment();

  // The settings in force: read from the environment at first use, unless set before.
  // Throws platform::SettingsError when the environment holds a malformed value.
  static NetworkSettings current();
  // Replaces the settings in force for the requests started afterwards (thread-safe); checks them first
  // and throws platform::SettingsError, keeping the previous ones, when they are malformed.
  static void setCurrent(NetworkSettings settings);
};

}  // namespace platform::net
