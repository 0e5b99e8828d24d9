#pragma once

#include <concepts>
#include <string>

#include "platform/foundation/LocalizedString.hpp"
#include "platform/tasks/Tasks.hpp"

namespace platform::intents {

// The empty result of an intent: no value, no dialog, no view.
struct IntentResult {
  static IntentResult result() { return {}; }
};

// An app intent: something the system runs on the user's behalf, for instance when a widget button is
// pressed. perform() is awaited on the main actor by whoever runs the intent (see IntentRunner.hpp); it
// reports failure by throwing.
class AppIntent {
 public:
  virtual ~AppIntent() = default;
  virtual std::string intentTitle() const = 0;
  virtual tasks::Task<IntentResult> perform() = 0;
};

// What the system expects of an intent type besides perform(): a static localizable title, a constructor
// without arguments, and value copies (which share the intent's parameters).
template <class T>
concept AppIntentType = std::derived_from<T, AppIntent> && std::default_initializable<T> &&
    std::copy_constructible<T> && requires {
  { T::title() } -> std::convertible_to<const LocalizedStringResource&>;
};

}  // namespace platform::intents
