#pragma once

// The network settings in the form curl takes them; shared by the HTTP session's transfers.

#include <cstdint>
#include <memory>
#include <vector>

#include <curl/curl.h>
#include <openssl/x509.h>

#include "platform/net/NetworkSettings.hpp"

namespace platform::net {

struct ResolvedNetworkSettings {
  NetworkSettings settings;
  curl_slist* connectToList = nullptr;
  std::vector<X509*> trustedCAs;  // added to each TLS connection's trust store
  std::uint64_t generation = 0;   // grows with each change; connections of older ones are not reused

  ResolvedNetworkSettings() = default;
  ~ResolvedNetworkSettings();
  ResolvedNetworkSettings(const ResolvedNetworkSettings&) = delete;
  ResolvedNetworkSettings& operator=(const ResolvedNetworkSettings&) = delete;
};

// Checks and converts settings; throws platform::SettingsError.
std::shared_ptr<const ResolvedNetworkSettings> resolve(NetworkSettings settings, std::uint64_t generation);
// The settings in force, read from the environment at first use.
std::shared_ptr<const ResolvedNetworkSettings> currentResolvedSettings();

}  // namespace platform::net
