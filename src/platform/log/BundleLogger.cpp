#include "platform/log/BundleLogger.hpp"

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Error.hpp"

namespace platform::log {

Logger bundleLogger(const std::string& fallbackSubsystem, std::string category) {
  std::string subsystem = fallbackSubsystem;
  try {
    subsystem = Bundle::main().bundleIdentifier().value_or(fallbackSubsystem);
  } catch (const Error&) {
    // No bundle at all: as for a bundle without an identifier.
  }
  return Logger(std::move(subsystem), std::move(category));
}

}  // namespace platform::log
