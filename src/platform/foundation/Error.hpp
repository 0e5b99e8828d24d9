#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace platform {

// The one error type of the platform layer: a domain, a code within it and a localized description.
// Errors without a text of their own use the generic description of their domain and code.
class Error : public std::runtime_error {
 public:
  Error(std::string domain, long code, std::string description)
      : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}
  Error(std::string domain, long code) : Error(domain, code, genericDescription(domain, code)) {}

  const std::string& domain() const noexcept { return domain_; }
  long code() const noexcept { return code_; }
  std::string localizedDescription() const { return what(); }

  static std::string genericDescription(const std::string& domain, long code) {
    return "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) + ".)";
  }

 private:
  std::string domain_;
  long code_;
};

// A bad setting or configuration file. The program reports it and exits with status 2.
class SettingsError : public Error {
 public:
  explicit SettingsError(std::string description) : Error("platform.settings", 1, std::move(description)) {}
};

// The localized description of a caught error: what() for standard errors (a platform::Error keeps its
// description there), a generic text for anything else.
inline std::string localizedDescription(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "An unknown error occurred.";
  }
}

}  // namespace platform
