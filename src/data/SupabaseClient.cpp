#include "data/SupabaseClient.hpp"

#include <exception>
#include <map>
#include <new>
#include <string>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "data/LumoDBError.hpp"
#include "data/OfflineImageManager.hpp"
#include "data/Records.hpp"
#include "data/Settings.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Fatal.hpp"
#include "platform/foundation/NoDestructor.hpp"
#include "platform/log/BundleLogger.hpp"
#include "platform/net/HttpSession.hpp"
#include "platform/runtime/Runtime.hpp"

namespace lumora {
namespace {

// The public bucket of the images; the object name follows the two slashes directly.
constexpr std::string_view kImageBucketPath = "/storage/v1/object/public/lumoral-images//";

// The parameter object of "get_random_image": an absent selection is written as null, not left out.
using RandomImageParams = std::map<std::string, std::optional<std::vector<std::int64_t>>>;

// The network road: the backend call, then the download of the image it names. Raises on any failure.
platform::tasks::Task<FetchResult> fetchFromNetwork(std::shared_ptr<platform::backend::Client> client,
                                                    platform::net::URL baseURL,
                                                    std::optional<std::vector<std::int64_t>> categoryIDs) {
  const auto& logger = supabaseClientLogger();
  const RandomImageParams params{{"category_ids", std::move(categoryIDs)}};
  // Awaited values are named first (GCC 12, see docs/ARCHITECTURE.md).
  auto call = client->rpc("get_random_image", params).single().execute<ImageResponse>();
  auto answer = co_await std::move(call);
  const ImageResponse record = std::move(answer.value);
  LOG_INFO(logger, "Network fetch successful: ID %lld, Filename %s", record.id, record.image_url);

  auto url = imageStorageURL(baseURL, record.image_url);
  if (!url) {
    LOG_ERROR(logger, "Failed to construct URL for filename: %s", record.image_url);
    throw toError(LumoDBError::urlConversionFailed);
  }
  platform::net::HttpRequest request{.url = std::move(*url), .maxBodySize = platform::net::limits::imageBody};
  auto download = platform::net::HttpSession::shared().data(std::move(request));
  platform::net::HttpResponse response = co_await std::move(download);
  // Only 200 carries the image; every other status, the other 2xx codes included, is a failure.
  if (response.statusCode != 200) throw toError(LumoDBError::imageFetchFailed);

  LOG_DEBUG(logger, "Downloaded %ld bytes from network", response.body.size());
  co_return FetchResult{std::move(response.body), false, record.id};
}

// The network road, and on any failure the offline fallback.
platform::tasks::Task<FetchResult> fetchWithOfflineFallback(
    std::shared_ptr<platform::backend::Client> client, platform::net::URL baseURL,
    std::optional<std::vector<std::int64_t>> categoryIDs) {
  const auto& logger = supabaseClientLogger();
  LOG_INFO(logger, "Attempting to fetch image from network...");
  std::string failure;
  try {
    auto network = fetchFromNetwork(std::move(client), std::move(baseURL), std::move(categoryIDs));
    co_return co_await std::move(network);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    failure = error.what();  // for a platform::Error, its localized description
  } catch (...) {
    failure = "An unknown error occurred.";
  }

  LOG_ERROR(logger, "Network fetch failed: %s, falling back to offline", failure);
  if (auto bytes = OfflineImageManager::shared().getRandomOfflineImageData())
    co_return FetchResult{std::move(*bytes), true, std::nullopt};
  LOG_ERROR(logger, "Network failed and no offline images available");
  co_return FetchResult{std::nullopt, true, std::nullopt};
}

// Starts the task on the shared pool and resumes the caller on its own executor with the result.
template <class T>
platform::tasks::Task<T> onSharedPool(platform::tasks::Task<T> task) {
  co_return co_await asio::co_spawn(platform::tasks::sharedPool(), std::move(task), asio::use_awaitable);
}

}  // namespace

const platform::log::Logger& supabaseClientLogger() {
  // Kept until the process ends and never destroyed, like the other component loggers.
  static const platform::NoDestructor<platform::log::Logger> instance(
      platform::log::bundleLogger("Travique", "SupabaseClient"));
  return *instance;
}

SupabaseClient SupabaseClient::make() {
  const Settings& settings = Settings::shared();
  auto queue = platform::Runtime::current().networkMonitorQueue();
  auto url = platform::net::URL::parse(settings.baseURL);
  if (!url) platform::fatalError("Invalid Supabase URL: " + settings.baseURL);
  auto client = platform::backend::Client::create(*url, settings.anonKey);
  auto monitor = std::make_shared<platform::net::PathMonitor>();
  monitor->start(queue);
  SupabaseClient instance{std::move(client), std::move(*url), std::move(monitor), std::move(queue)};
  LOG_INFO(supabaseClientLogger(), "SupabaseClient initialized with network monitoring");
  return instance;
}

std::optional<platform::net::URL> imageStorageURL(const platform::net::URL& baseURL,
                                                  std::string_view imageURL) {
  platform::net::URLComponents components;
  components.scheme = baseURL.scheme();
  components.host = baseURL.host();
  components.path = std::string(kImageBucketPath) + std::string(imageURL);
  return components.url();
}

platform::tasks::Task<FetchResult> SupabaseClient::fetchRandomImage(
    std::optional<std::vector<std::int64_t>> categoryIDs) const {
  return onSharedPool(fetchWithOfflineFallback(client, baseURL, std::move(categoryIDs)));
}

const SupabaseClient& SupabaseClient::shared() {
  // Never destroyed: tasks still running while the process exits use it.
  static const platform::NoDestructor<SupabaseClient> instance(make());
  return *instance;
}

}  // namespace lumora
