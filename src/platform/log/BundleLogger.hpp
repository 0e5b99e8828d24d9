#pragma once

#include <string>

#include "platform/log/Logger.hpp"

namespace platform::log {

// A component logger whose subsystem is the main bundle's identifier, or `fallbackSubsystem` when the bundle
// has none (or there is no bundle at all). Components keep it in a function-local NoDestructor, so that tasks
// still running while the process exits can log.
Logger bundleLogger(const std::string& fallbackSubsystem, std::string category);

}  // namespace platform::log
