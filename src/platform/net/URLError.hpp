#pragma once

#include <string>

#include "platform/foundation/Error.hpp"

namespace platform::net {

// A transport failure of the HTTP session: no usable answer arrived. Codes and domain are those of the
// platform's URL loading system; the description says what happened.
class URLError : public Error {
 public:
  static constexpr const char* domainName = "NSURLErrorDomain";
  enum Code : long {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    httpTooManyRedirects = -1007,
    resourceUnavailable = -1008,
    badServerResponse = -1011,
    cannotDecodeContentData = -1016,
    appTransportSecurityRequiresSecureConnection = -1022,
    dataLengthExceedsMaximum = -1103,
    secureConnectionFailed = -1200,
    serverCertificateUntrusted = -1202,
  };

  URLError(Code code, std::string description) : Error(domainName, code, std::move(description)) {}
  Code errorCode() const noexcept { return static_cast<Code>(code()); }
};

}  // namespace platform::net
