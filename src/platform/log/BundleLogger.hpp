#pragma once

#include <string>

#include "platform/log/Logger.hpp"

namespace platform::log {

// A new component logger whose subsystem is the main bundle's identifier, or `fallbackSubsystem` when the bundle
// has none (or there is no bundle at all). Components keep it in a function-local static pointer and never
// destroy it, so that tasks still running while the process exits can log.
const Logger* newBundleLogger(const std::string& fallbackSubsystem, std::string category);

}  // namespace platform::log
