#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace nyx::net {

// What went wrong with an exchange. The messages of the network kinds carry
// the phrases that retry policies look for ("error sending request",
// "timed out", "connection refused", ...); the caller's own mistakes
// (InvalidRequest, InvalidProxy) and cancellation carry none.
enum class HttpErrorKind {
  InvalidRequest,    // bad method, URL or header; nothing was sent
  InvalidProxy,      // a proxy URL that does not parse
  Cancelled,         // the caller gave up
  Timeout,           // the whole-request time-out (or the connect time-out) ran out
  Dns,               // the host name did not resolve
  Connect,           // the connection could not be made (refused, unreachable)
  Tls,               // handshake or certificate verification failed
  Proxy,             // the proxy could not be reached or refused the tunnel
  ConnectionLost,    // reset, broken pipe, closed before an answer
  IncompleteBody,    // the connection ended before the whole body arrived
  TooManyRedirects,  // redirects were followed and did not end
  BodyTooLarge,      // a body read whole passed the client's limit
  Other,
};

class HttpError : public Error {
 public:
  HttpError(HttpErrorKind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
  HttpErrorKind kind() const { return kind_; }

 private:
  HttpErrorKind kind_;
};

}  // namespace nyx::net
