#include "data/SupabaseClient.hpp"

#include "data/Settings.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Fatal.hpp"

namespace lumora {

const platform::log::Logger& supabaseClientLogger() {
  static const platform::log::Logger logger(platform::Bundle::main().bundleIdentifier().value_or("Travique"),
                                            "SupabaseClient");
  return logger;
}

SupabaseClient SupabaseClient::make() {
  const Settings& settings = Settings::shared();
  auto queue = std::make_shared<platform::dispatch::DispatchQueue>("NetworkMonitor");
  auto url = platform::net::URL::parse(settings.baseURL);
  if (!url) platform::fatalError("Invalid Supabase URL: " + settings.baseURL);
  auto client = platform::backend::Client::create(*url, settings.anonKey);
  auto monitor = std::make_shared<platform::net::PathMonitor>();
  monitor->start(queue);
  SupabaseClient instance{std::move(client), std::move(*url), std::move(monitor), std::move(queue)};
  LOG_INFO(supabaseClientLogger(), "SupabaseClient initialized with network monitoring");
  return instance;
}

const SupabaseClient& SupabaseClient::shared() {
  static const SupabaseClient instance = make();
  return instance;
}

}  // namespace lumora
