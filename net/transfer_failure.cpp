/*
 * Turns a failed libcurl transfer into an HttpError with a kind and a readable message. classify
 * picks the kind and the cause from the curl code, refined where needed by the socket errno, the
 * certificate verify result or the proxy's CONNECT status. describe_failure then wraps that cause
 * with the URL and with how far the exchange had got.
 */
#include "net/transfer_failure.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/x509.h>

#include <cerrno>

namespace nyx::net::detail {

namespace {

// The cause alone, before describe_failure adds the URL and the phase.
struct Described {
  HttpErrorKind kind;
  std::string what;
};

std::string socket_error(int os_errno) {
  switch (os_errno) {
    case ECONNREFUSED: return "connection refused";
    case ECONNRESET: return "connection reset by peer";
    case ECONNABORTED: return "connection aborted";
    case EPIPE: return "broken pipe";
    case ENETUNREACH: return "network unreachable";
    case EHOSTUNREACH: return "host unreachable";
    case ETIMEDOUT: return "connection timed out";
    default: return "connection error";
  }
}

std::string timed_out(const TransferFailure& f) {
  // Without a positive limit there is no figure worth showing; a limit of 1500 gives "operation
  // timed out after 1500 ms".
  if (f.timeout_ms > 0) return fmt::format("operation timed out after {} ms", f.timeout_ms);
  return "operation timed out";
}

std::string certificate_problem(long verify_result) {
  // Host-name checks are made after the chain was accepted, so a clean chain
  // with a failed verification means the name did not match.
  if (verify_result == X509_V_OK) return "certificate verification failed (host name does not match)";
  return fmt::format("certificate verification failed ({})", X509_verify_cert_error_string(verify_result));
}

Described classify(const TransferFailure& f) {
  using K = HttpErrorKind;
  const bool via_proxy = !f.proxy.empty();
  switch (f.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return {K::Dns, fmt::format("dns error: failed to resolve host \"{}\"", f.host)};
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {K::Proxy, fmt::format("proxy error: dns error: failed to resolve proxy {}", f.proxy)};
    case CURLE_COULDNT_CONNECT:
      // With a proxy set, a failed connect is put down to the proxy: ECONNREFUSED gives kind
      // Proxy, ending in "connection refused", where a direct connection would give kind Connect.
      if (via_proxy) {
        return {K::Proxy, fmt::format("proxy error: could not connect to proxy {}: {}", f.proxy,
                                      socket_error(f.os_errno))};
      }
      return {K::Connect, socket_error(f.os_errno)};
    case CURLE_OPERATION_TIMEDOUT: return {K::Timeout, timed_out(f)};
    case CURLE_PEER_FAILED_VERIFICATION:
      return {K::Tls, "tls handshake failed: " + certificate_problem(f.verify_result)};
    case CURLE_SSL_CACERT_BADFILE:
      return {K::Tls, "tls handshake failed: the system certificate store could not be read"};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return {K::Tls, "tls handshake failed"};
    case CURLE_PROXY: return {K::Proxy, fmt::format("proxy error: handshake with proxy {} failed", f.proxy)};
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      // The tunnel status is tested before the errno, because otherwise a proxy answering CONNECT
      // with 407 would be reported as a lost connection. A status below 300, such as 200 or 0,
      // falls through to the socket checks.
      if (f.proxy_connect_code >= 300) {
        return {K::Proxy, fmt::format("proxy error: proxy {} refused the tunnel with status {}", f.proxy,
                                      f.proxy_connect_code)};
      }
      // Only these three errno values mean a connection that was dropped; for others the message
      // says which direction failed instead.
      if (f.os_errno == ECONNRESET || f.os_errno == EPIPE || f.os_errno == ECONNABORTED) {
        return {K::ConnectionLost, socket_error(f.os_errno)};
      }
      return {K::ConnectionLost, f.code == CURLE_SEND_ERROR ? "connection error: sending data failed"
                                                            : "connection error: receiving data failed"};
    case CURLE_GOT_NOTHING: return {K::ConnectionLost, "connection closed before message completed"};
    case CURLE_PARTIAL_FILE:
      return {K::IncompleteBody, "incomplete message: the connection closed before the body was complete"};
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return {K::ConnectionLost, "connection error: the HTTP/2 stream failed"};
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {K::Other, "error decoding response: the server's answer is not valid HTTP"};
    case CURLE_BAD_CONTENT_ENCODING: return {K::Other, "error decoding response: bad content encoding"};
    case CURLE_TOO_MANY_REDIRECTS: return {K::TooManyRedirects, "too many redirects"};
    case CURLE_URL_MALFORMAT: return {K::InvalidRequest, "invalid URL"};
    // Codes without a case of their own keep their number in the message, so the failure can still
    // be identified.
    default: return {K::Other, fmt::format("transfer failed (code {})", f.code)};
  }
}

}  // namespace

HttpError describe_failure(const TransferFailure& failure) {
  Described d = classify(failure);
  // These two kinds are settled before head_received is looked at. A redirect answer has a head of
  // its own, so with that flag set, too many redirects would otherwise be worded as a body error.
  switch (d.kind) {
    case HttpErrorKind::InvalidRequest: return HttpError(d.kind, fmt::format("{}: {}", d.what, failure.url));
    case HttpErrorKind::TooManyRedirects:
      return HttpError(d.kind, fmt::format("error following redirect for url ({}): {}", failure.url, d.what));
    default: break;
  }
  // The kind stays the same in both phases and only the wording changes. A time-out of 5000 ms
  // after the head reads "body error for url (...): operation timed out after 5000 ms"; before it,
  // the message starts with "error sending request", one of the phrases retry policies look for.
  if (failure.head_received) {
    return HttpError(d.kind, fmt::format("body error for url ({}): {}", failure.url, d.what));
  }
  return HttpError(d.kind, fmt::format("error sending request for url ({}): {}", failure.url, d.what));
}

}  // namespace nyx::net::detail
