#pragma once

#include <string>

#include "platform/foundation/Error.hpp"

namespace lumora {

// The data service's errors. A case's position is its error code; the cases carry no text of their own.
enum class LumoDBError {
  emptyBucket,
  imageFetchFailed,
  urlConversionFailed,
  categoriesFetchFailed,
  networkUnavailable,
};

// The platform error object of a case: domain "LumoraWidgetExtension.LumoDBError", the case's code and the
// platform's generic description.
class LumoDBErrorObject : public platform::Error {
 public:
  static constexpr const char* domainName = "LumoraWidgetExtension.LumoDBError";
  explicit LumoDBErrorObject(LumoDBError value) : Error(domainName, static_cast<long>(value)), value_(value) {}
  LumoDBError value() const noexcept { return value_; }

 private:
  LumoDBError value_;
};

inline LumoDBErrorObject toError(LumoDBError value) { return LumoDBErrorObject(value); }

}  // namespace lumora
