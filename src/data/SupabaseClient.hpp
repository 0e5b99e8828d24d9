#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/backend/Client.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Data.hpp"
#include "platform/log/Logger.hpp"
#include "platform/net/PathMonitor.hpp"
#include "platform/net/URL.hpp"
#include "platform/tasks/Tasks.hpp"

namespace lumora {

// What fetchRandomImage hands back: the bytes (or none), whether they are a fallback, and the backend id.
struct FetchResult {
  std::optional<platform::Data> imageData;
  bool isFromOffline;
  std::optional<std::int64_t> imageId;
};

// The data service: the widget's one link to its backend. One instance per process, created at first use.
struct SupabaseClient {
  std::shared_ptr<platform::backend::Client> client;
  platform::net::URL baseURL;
  std::shared_ptr<platform::net::PathMonitor> networkMonitor;       // started, never consulted
  std::shared_ptr<platform::dispatch::DispatchQueue> monitorQueue;  // the runtime's "NetworkMonitor"

  // The process-wide instance, created once even under concurrent first use. A base URL that does not parse
  // stops the process ("Invalid Supabase URL: <text>", exit status 2); missing settings raise
  // platform::SettingsError.
  static const SupabaseClient& shared();

  // One random image from the backend, limited to `categoryIDs` when given (an empty list is sent as []),
  // downloaded from the public storage; on any failure a random offline image of the bundle, or no bytes.
  // Runs on the shared pool whatever the caller's executor. Never throws, except std::bad_alloc.
  platform::tasks::Task<FetchResult> fetchRandomImage(
      std::optional<std::vector<std::int64_t>> categoryIDs) const;

 private:
  static SupabaseClient make();
};

// The public storage URL of an image: the base URL's scheme and host only, and the bucket path followed by
// the object name, percent-encoded where a path may not hold a byte (its slashes stay separators). None when
// no URL can be formed, as for a base URL without a host.
std::optional<platform::net::URL> imageStorageURL(const platform::net::URL& baseURL,
                                                  std::string_view imageURL);

// The data service's logger: subsystem = the bundle's identifier or "Travique", category "SupabaseClient".
const platform::log::Logger& supabaseClientLogger();

}  // namespace lumora
