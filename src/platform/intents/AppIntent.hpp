#pragma once

#include <string>

#include "platform/tasks/Tasks.hpp"

namespace platform::intents {

// The empty result of an intent: no value, no dialog, no view.
struct IntentResult {
  static IntentResult result() { return {}; }
};

// An app intent: something the system runs on the user's behalf, for instance when a widget button is pressed.
// perform() is awaited on the main actor by whoever runs the intent; it reports failure by throwing.
class AppIntent {
 public:
  virtual ~AppIntent() = default;
  virtual std::string intentTitle() const = 0;
  virtual tasks::Task<IntentResult> perform() = 0;
};

}  // namespace platform::intents
