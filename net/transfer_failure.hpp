#pragma once

#include <string>

#include "net/http_error.hpp"

namespace nyx::net::detail {

// What is known about a transfer that failed, gathered from the transfer
// handle so that the message can be chosen without it.
struct TransferFailure {
  int code = 0;                 // the transfer's result code
  int os_errno = 0;             // the last socket error
  long verify_result = 0;       // X509 verification result of the peer's certificate
  long proxy_connect_code = 0;  // status of the proxy's answer to CONNECT, 0 when none
  std::string url;              // shown form (see display_url)
  std::string host;
  std::string proxy;           // shown form, credentials hidden; empty for a direct connection
  long timeout_ms = 0;         // the whole-request time-out, 0 when none
  bool head_received = false;  // the failure hit the body, after the status and headers
};

// The designed error for a failed transfer: "error sending request for url
// ({url}): {what}" before the response head, "body error for url ({url}):
// {what}" after it.
HttpError describe_failure(const TransferFailure& failure);

}  // namespace nyx::net::detail
