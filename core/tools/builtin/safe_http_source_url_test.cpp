/*
 * Holds a table of input texts beside the exact result wanted from safe_http_source_url, and runs
 * them in one loop.
 */
#include "core/tools/builtin/safe_http_source_url.hpp"

#include <gtest/gtest.h>

namespace nyx::tools::builtin {
namespace {

TEST(SafeHttpSourceUrlTest, KeepsSchemeHostPortAndPathOnly) {
  struct Case {
    const char* in;
    // Empty when the input must be refused.
    std::optional<std::string> out;
  };
  // The rows cover removed parts, default ports, dot segments and the spellings of IP addresses.
  // Several mix rules: "0x7f.0.0.1:8080/p q" checks a hexadecimal part, a port that stays and an
  // escaped space together.
  const Case cases[] = {
      {"https://user:pw@Host:8443/a/b?x=1#frag", "https://host:8443/a/b"},
      {"  https://h/x?q=1  ", "https://h/x"},
      {"HTTP://Example.COM", "http://example.com/"},
      {"http://h:80/a/./b/../c", "http://h/a/c"},
      {"https://h:443\\a\\b", "https://h/a/b"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0x7f.0.0.1:8080/p q", "http://127.0.0.1:8080/p%20q"},
      {"http://[::FFFF:0:1]/", "http://[::ffff:0:1]/"},
      {"http://[2001:db8:0:0:1:0:0:1]:8080", "http://[2001:db8::1:0:0:1]:8080/"},
      {"http://[0:0:0:0:0:0:0:1]", "http://[::1]/"},
      {"mailto:x", std::nullopt},
      {"file:///tmp/x", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
      {"https://:443/x", std::nullopt},
      {"https:///extra/slashes", "https://extra/slashes"},
      {"https://h:99999/", std::nullopt},
      {"http://256.1.1.1/", std::nullopt},
      {"https://bücher.example/", "https://xn--bcher-kva.example/"},
      {"https://a b/", std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the failing input, since all rows share the same assertion.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(safe_http_source_url(c.in), c.out);
  }
}

}  // namespace
}  // namespace nyx::tools::builtin
