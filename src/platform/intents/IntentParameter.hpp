#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/Error.hpp"
#include "platform/foundation/LocalizedString.hpp"

namespace platform::intents {

// How the system asks for a number.
enum class ControlStyle { automatic, field, stepper, slider };

template <class T>
concept IntentParameterValue = std::integral<T> || std::floating_point<T> || std::same_as<T, std::string>;

// One parameter of an app intent: its title and its current value.
//
// An intent holds its parameters by reference (std::shared_ptr), so copies of an intent share them: a value
// set through one copy is read through every other. The value is set while the intent is made, before the
// intent is handed to whoever runs it, and only read afterwards; the parameter takes no lock.
template <IntentParameterValue T>
class IntentParameter {
 public:
  static std::shared_ptr<IntentParameter> make(LocalizedStringResource title) {
    return std::shared_ptr<IntentParameter>(new IntentParameter(std::move(title), ControlStyle::automatic));
  }
  static std::shared_ptr<IntentParameter> make(LocalizedStringResource title,
                                               ControlStyle controlStyle) requires std::integral<T> {
    return std::shared_ptr<IntentParameter>(new IntentParameter(std::move(title), controlStyle));
  }

  const LocalizedStringResource& title() const { return title_; }
  ControlStyle controlStyle() const { return controlStyle_; }

  bool hasValue() const { return value_.has_value(); }
  // The current value. Throws platform::Error when none has been set.
  T wrappedValue() const {
    if (!value_)
      throw Error("platform.intents", 1,
                  "The parameter \u201c" + title_.localized() + "\u201d has no value.");
    return *value_;
  }
  void setWrappedValue(T value) { value_ = std::move(value); }

 private:
  IntentParameter(LocalizedStringResource title, ControlStyle controlStyle)
      : title_(std::move(title)), controlStyle_(controlStyle) {}

  LocalizedStringResource title_;
  ControlStyle controlStyle_;
  std::optional<T> value_;
};

}  // namespace platform::intents
