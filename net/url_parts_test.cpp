/*
 * Checks how URLs are split into origins, which hosts count as loopback, and how references
 * resolve against a base.
 */
#include "net/url_parts.hpp"

#include <gtest/gtest.h>

namespace nyx::net {
namespace {

TEST(UrlParts, OriginsAndLoopbackHosts) {
  auto o = url_origin("HTTP://User:pw@LocalHost:8080/p?q#f");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->scheme, "http");
  EXPECT_EQ(o->host, "localhost");
  EXPECT_EQ(o->port, "8080");
  // Paths play no part in an origin, and a written default port equals an omitted one.
  EXPECT_EQ(url_origin("https://h/x"), url_origin("https://h:443/y"));
  EXPECT_NE(url_origin("http://h/x"), url_origin("http://h:81/x"));
  EXPECT_FALSE(url_origin("/relative/only"));

  for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.255.0.9", "[::1]"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  // Names that merely begin like a loopback address must fail, as must hexadecimal forms.
  for (const char* host : {"127.attacker.invalid", "127.0.0.1.attacker.invalid", "128.0.0.1", "localhost.",
                           "[::2]", "0x7f.0.0.1", ""})
    EXPECT_FALSE(is_loopback_host(host)) << host;
}

TEST(UrlParts, ReferencesResolveAgainstTheirBase) {
  EXPECT_EQ(resolve_url("http://h:1/sse", "/message?sessionId=a-1"), "http://h:1/message?sessionId=a-1");
  // Without a leading slash the reference replaces just the last segment, so "/api/" stays.
  EXPECT_EQ(resolve_url("http://h:1/api/sse", "message?sessionId=a"), "http://h:1/api/message?sessionId=a");
  EXPECT_EQ(resolve_url("http://h:1/sse", "https://other/x"), "https://other/x");
  EXPECT_FALSE(resolve_url("not a url", "/x"));
}

}  // namespace
}  // namespace nyx::net
