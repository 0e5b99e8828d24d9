#pragma once

#include <string>
#include <string_view>

namespace platform {

// A user-visible text that is looked up by its key, which is the English text itself. The bundle carries
// English only, so the localized text is the key.
class LocalizedStringResource {
 public:
  // Implicit, so that a text literal can stand where a resource is expected.
  LocalizedStringResource(std::string key) : key_(std::move(key)) {}
  LocalizedStringResource(const char* key) : key_(key) {}

  const std::string& key() const { return key_; }
  std::string localized() const { return key_; }

  friend bool operator==(const LocalizedStringResource&, const LocalizedStringResource&) = default;

 private:
  std::string key_;
};

}  // namespace platform
