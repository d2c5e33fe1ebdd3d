#include "net/display_url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nyx::net {
namespace {

TEST(DisplayUrl, HidesUserInfoQueryValuesAndFragment) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"http://user:secret@proxy.local:3128", "http://***@proxy.local:3128"},
      {"http://user@proxy.local:3128/", "http://***@proxy.local:3128/"},
      {"socks5h://u:p%40ss@10.0.0.1:1080", "socks5h://***@10.0.0.1:1080"},
      // A password holding '@', '/' or ':' is hidden whole.
      {"http://user:pa/ss@w:rd@proxy:8080", "http://***@proxy:8080"},
      {"user:secret@proxy:3128", "***@proxy:3128"},
      {"https://user:secret@host/v1?key=abc", "https://***@host/v1?key=***"},
      {"https://h/v1/models?key=abc&alt=sse;x=1", "https://h/v1/models?key=***&alt=***;x=***"},
      // A bare part may be a token itself; empty values stay empty.
      {"https://h/p?abc&key=&=v", "https://h/p?***&key=&=***"},
      {"https://h/p?", "https://h/p?"},
      {"https://h/p#token", "https://h/p#***"},
      {"https://h/p?k=v#", "https://h/p?k=***#"},
      // An '@' in the query is no user-info.
      {"https://h/p?mail=a@b", "https://h/p?mail=***"},
      {"http://proxy.local:3128", "http://proxy.local:3128"},
      {"not a url ?key=abc", "not a url ?key=***"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(display_url(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace nyx::net
