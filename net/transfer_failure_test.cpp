/*
 * Pins down the kind and exact text that describe_failure gives for different sorts of failed
 * transfer, and whether a list of retry phrases would find that text passing. The table rows start
 * from a common failure, have the fields that matter altered, and go through one loop that makes
 * the same three checks. The redirect loop is tested apart, because its text must match none of
 * the phrases.
 */
#include "net/transfer_failure.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "base/text/ascii_case.hpp"

namespace nyx::net::detail {
namespace {

// The phrases by which the model clients' retry policy tells a passing
// network failure from a lasting one.
constexpr std::array<std::string_view, 20> kTransientPhrases = {
    "timed out",          "timeout",
    "connection reset",   "connection refused",
    "connection closed",  "connection aborted",
    "connection error",   "broken pipe",
    "reset by peer",      "error sending request",
    "incomplete message", "unexpected eof",
    "dns error",          "unreachable",
    "tls handshake",      "request error",
    "body error",         "decoding response",
    "channel closed",     "stream closed",
};

// Searches for each phrase anywhere in the lowered message. The phrases themselves are not
// lowered, so one written with a capital letter could never match.
bool looks_transient(std::string_view message) {
  const std::string lowered = text::ascii_lowercase(message);
  return std::any_of(kTransientPhrases.begin(), kTransientPhrases.end(),
                     [&](std::string_view p) { return lowered.find(p) != std::string::npos; });
}

// A failure before the response head on a direct connection, with no socket error, time-out or
// verification result, since those fields keep their defaults. Tests then set just what their case
// depends on.
TransferFailure failure(int code) {
  TransferFailure f;
  f.code = code;
  f.url = "https://api.example/v1/chat";
  f.host = "api.example";
  return f;
}

// Messages are compared whole, so changing a single word fails here. Both prefixes contain a
// listed phrase ("error sending request" and "body error"), so a row passes the phrase check
// whatever its ending says.
TEST(TransferFailure, EachClassHasItsOwnStableMessage) {
  const std::string send = "error sending request for url (https://api.example/v1/chat): ";
  const std::string body = "body error for url (https://api.example/v1/chat): ";
  struct Case {
    const char* label;
    TransferFailure f;
    HttpErrorKind kind;
    std::string message;
  };
  // Takes the failure by value and returns the edited copy, so that a row can be built in one
  // expression.
  auto with = [](TransferFailure f, auto edit) {
    edit(f);
    return f;
  };
  // The code alone does not settle the outcome. CURLE_RECV_ERROR gives "connection reset by peer"
  // with ECONNRESET, "receiving data failed" without a socket error, and a proxy error once
  // proxy_connect_code is set. A code without wording of its own is shown by number, as in "code
  // 63".
  const Case cases[] = {
      {"refused", with(failure(CURLE_COULDNT_CONNECT), [](auto& f) { f.os_errno = ECONNREFUSED; }),
       HttpErrorKind::Connect, send + "connection refused"},
      {"unreachable", with(failure(CURLE_COULDNT_CONNECT), [](auto& f) { f.os_errno = ENETUNREACH; }),
       HttpErrorKind::Connect, send + "network unreachable"},
      {"dns", failure(CURLE_COULDNT_RESOLVE_HOST), HttpErrorKind::Dns,
       send + "dns error: failed to resolve host \"api.example\""},
      {"timeout before head", with(failure(CURLE_OPERATION_TIMEDOUT), [](auto& f) { f.timeout_ms = 1500; }),
       HttpErrorKind::Timeout, send + "operation timed out after 1500 ms"},
      {"timeout in body",
       with(failure(CURLE_OPERATION_TIMEDOUT),
            [](auto& f) {
              f.timeout_ms = 90000;
              // This flag is what moves the message from the send prefix to the body prefix; the
              // kind stays Timeout either way.
              f.head_received = true;
            }),
       HttpErrorKind::Timeout, body + "operation timed out after 90000 ms"},
      {"reset", with(failure(CURLE_RECV_ERROR), [](auto& f) { f.os_errno = ECONNRESET; }),
       HttpErrorKind::ConnectionLost, send + "connection reset by peer"},
      {"broken pipe", with(failure(CURLE_SEND_ERROR), [](auto& f) { f.os_errno = EPIPE; }),
       HttpErrorKind::ConnectionLost, send + "broken pipe"},
      {"receive failed", failure(CURLE_RECV_ERROR), HttpErrorKind::ConnectionLost,
       send + "connection error: receiving data failed"},
      {"closed without answer", failure(CURLE_GOT_NOTHING), HttpErrorKind::ConnectionLost,
       send + "connection closed before message completed"},
      {"cut body", with(failure(CURLE_PARTIAL_FILE), [](auto& f) { f.head_received = true; }),
       HttpErrorKind::IncompleteBody,
       body + "incomplete message: the connection closed before the body was complete"},
      {"self-signed",
       with(failure(CURLE_PEER_FAILED_VERIFICATION),
            [](auto& f) { f.verify_result = X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT; }),
       HttpErrorKind::Tls,
       send + "tls handshake failed: certificate verification failed (self-signed certificate)"},
      {"host mismatch", failure(CURLE_PEER_FAILED_VERIFICATION), HttpErrorKind::Tls,
       send + "tls handshake failed: certificate verification failed (host name does not match)"},
      {"handshake", failure(CURLE_SSL_CONNECT_ERROR), HttpErrorKind::Tls, send + "tls handshake failed"},
      {"proxy refused",
       with(failure(CURLE_COULDNT_CONNECT),
            [](auto& f) {
              // Code and errno equal those of the "refused" row; having a proxy set turns the kind
              // from Connect into Proxy.
              f.os_errno = ECONNREFUSED;
              // The proxy text turns up unchanged in the message, so credentials must already be
              // hidden when it is stored here.
              f.proxy = "http://***@127.0.0.1:3128";
            }),
       HttpErrorKind::Proxy,
       send + "proxy error: could not connect to proxy http://***@127.0.0.1:3128: connection refused"},
      {"proxy dns",
       with(failure(CURLE_COULDNT_RESOLVE_PROXY), [](auto& f) { f.proxy = "http://proxy.corp:3128"; }),
       HttpErrorKind::Proxy, send + "proxy error: dns error: failed to resolve proxy http://proxy.corp:3128"},
      {"tunnel refused",
       with(failure(CURLE_RECV_ERROR),
            [](auto& f) {
              f.proxy = "http://127.0.0.1:3128";
              // A status here means the proxy did answer CONNECT, so the 403 is reported instead
              // of a lost connection.
              f.proxy_connect_code = 403;
            }),
       HttpErrorKind::Proxy,
       send + "proxy error: proxy http://127.0.0.1:3128 refused the tunnel with status 403"},
      {"not http", failure(CURLE_WEIRD_SERVER_REPLY), HttpErrorKind::Other,
       send + "error decoding response: the server's answer is not valid HTTP"},
      {"unknown code", failure(CURLE_FILESIZE_EXCEEDED), HttpErrorKind::Other,
       send + "transfer failed (code 63)"},
  };
  // The checks are EXPECT and carry the label, so one failing row is named and the rows after it
  // still run.
  for (const auto& c : cases) {
    const HttpError e = describe_failure(c.f);
    EXPECT_EQ(e.kind(), c.kind) << c.label;
    EXPECT_EQ(std::string(e.what()), c.message) << c.label;
    EXPECT_TRUE(looks_transient(e.what())) << c.label << ": " << e.what();
  }
}

// The usual prefix contains "error sending request", which would make this failure look passing,
// so the message must begin differently.
TEST(TransferFailure, RedirectLoopsAreNotMistakenForNetworkTrouble) {
  const HttpError e = describe_failure(failure(CURLE_TOO_MANY_REDIRECTS));
  EXPECT_EQ(e.kind(), HttpErrorKind::TooManyRedirects);
  EXPECT_EQ(std::string(e.what()),
            "error following redirect for url (https://api.example/v1/chat): too many redirects");
  EXPECT_FALSE(looks_transient(e.what()));
}

}  // namespace
}  // namespace nyx::net::detail
