/*
 * Checks which proxy URLs are accepted and the exact message for each one refused. The refused
 * cases cover the empty check, the blank scan, the parser and the scheme list, and most carry
 * credentials that must not show up in the message.
 */
#include "net/proxy_config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "net/http_error.hpp"

namespace nyx::net {
namespace {

TEST(ValidateProxyUrl, AcceptsUsableProxies) {
  for (const char* url :
       {"http://127.0.0.1:3128", "https://proxy.example:443", "socks5h://localhost:1080",
        "socks4://10.0.0.1:1080", "http://user:pw@proxy:8080", "proxy.example:3128", "http://[::1]:3128"}) {
    EXPECT_NO_THROW(validate_proxy_url(url)) << url;
  }
}

TEST(ValidateProxyUrl, RefusesWithTheUrlShownWithoutCredentials) {
  struct Case {
    std::string url;
    std::string message;
  };
  // Port 99999 is above the limit of 65535. The blank in "us er" is refused before any parsing,
  // yet the credentials must still be hidden.
  const Case cases[] = {
      {"", "invalid proxy URL \"\": empty"},
      {"ftp://user:pw@proxy:21",
       "invalid proxy URL \"ftp://***@proxy:21\": unsupported proxy scheme \"ftp\""},
      {"http://user:pw@proxy:99999", "invalid proxy URL \"http://***@proxy:99999\": bad port number"},
      {"http://user:pw@proxy:12ab", "invalid proxy URL \"http://***@proxy:12ab\": bad port number"},
      {"http://us er:pw@proxy:1",
       "invalid proxy URL \"http://***@proxy:1\": it contains blanks or control characters"},
      {"http://", "invalid proxy URL \"http://\": not a valid URL"},
  };
  for (const auto& c : cases) {
    try {
      validate_proxy_url(c.url);
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted " << c.url;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpErrorKind::InvalidProxy);
      EXPECT_EQ(std::string(e.what()), c.message);
      // Still catches a leaked password if an expected message above were ever written with one in
      // it.
      EXPECT_EQ(std::string(e.what()).find("pw"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace nyx::net
