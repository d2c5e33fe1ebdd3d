/*
 * Tests the URL rules, from single host checks up to resolving a whole target. The rule tests
 * mostly walk tables of input and expected outcome, turning text into a Url with the helper below
 * and naming the current row through SCOPED_TRACE. The resolving test runs coroutines to
 * completion on a runtime and supplies its own lookup function, so its answers are fixed. Error
 * texts are compared in full, so rewording a message in the rules means changing it here too.
 */
#include "web/url_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "web/ip_address.hpp"
#include "web/resolve_public_target.hpp"
#include "web/sanitize_http_urls.hpp"

namespace nyx::web {
namespace {

// The check is an EXPECT because gtest's ASSERT macros need a function returning void. If the text
// does not parse, the get below throws and the test fails there.
Url url(const std::string& text) {
  auto parsed = Url::parse(text);
  EXPECT_EQ(parsed.index(), 0u) << text;
  return std::get<0>(parsed);
}

TEST(UrlRulesTest, ValidateUrlTarget) {
  const std::string blocked = "URL resolves to a non-public address and was blocked: ";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"ftp://h/", "URL must start with http:// or https://"},
      {"file:///tmp/x", "URL must start with http:// or https://"},
      {"http://localhost./", "URL host is not publicly routable"},
      {"http://LOCALHOST/", "URL host is not publicly routable"},
      {"http://api.localhost/", "URL host is not publicly routable"},
      {"http://mylocalhost/", std::nullopt},
      {"http://127.2/", blocked + "127.0.0.2"},
      {"http://[::1]/", blocked + "::1"},
      {"http://[::]/", blocked + "::"},
      {"http://[::ffff:10.0.0.1]/", blocked + "::ffff:10.0.0.1"},
      {"http://[::10.0.0.1]/", blocked + "::a00:1"},
      {"http://[::ffff:1.2.3.4]/", std::nullopt},
      {"http://[::1.2.3.4]/", std::nullopt},
      {"http://[2400::1]/", std::nullopt},
      {"http://[fec0::1]/", blocked + "fec0::1"},
      {"http://[fe80::1]/", blocked + "fe80::1"},
      {"http://[fc00::1]/", blocked + "fc00::1"},
      {"http://[ff02::1]/", blocked + "ff02::1"},
      {"http://[64:ff9b:1::1]/", blocked + "64:ff9b:1::1"},
      {"http://[2002::1]/", blocked + "2002::1"},
      {"http://[2001::1]/", blocked + "2001::1"},
      {"http://[2001:db8::1]/", blocked + "2001:db8::1"},
      {"http://[2001:1::1]/", std::nullopt},
      {"http://[100::1]/", blocked + "100::1"},
      {"http://[100:0:0:1::1]/", std::nullopt},
      {"http://[3ff5::1]/", blocked + "3ff5::1"},
      {"http://[4000::1]/", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(validate_url_target(url(text)), expected);
  }
}

TEST(UrlRulesTest, Ipv4TableBoundaries) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0.0.0.0", true},          {"0.255.255.255", true},   {"1.0.0.0", false},
      {"9.255.255.255", false},   {"10.0.0.0", true},        {"11.0.0.0", false},
      {"100.63.255.255", false},  {"100.64.0.0", true},      {"100.127.255.255", true},
      {"100.128.0.0", false},     {"127.255.255.255", true}, {"169.254.1.1", true},
      {"169.253.1.1", false},     {"172.15.255.255", false}, {"172.16.0.0", true},
      {"172.31.255.255", true},   {"172.32.0.0", false},     {"192.0.0.1", true},
      {"192.0.1.1", false},       {"192.0.2.9", true},       {"192.88.99.1", true},
      {"192.88.98.1", false},     {"192.168.9.9", true},     {"198.17.255.255", false},
      {"198.18.0.0", true},       {"198.19.255.255", true},  {"198.20.0.0", false},
      {"198.51.100.7", true},     {"203.0.113.7", true},     {"203.0.114.7", false},
      {"223.255.255.255", false}, {"224.0.0.0", true},       {"255.255.255.255", true},
      {"8.8.8.8", false},
  };
  for (const auto& [text, forbidden] : cases) {
    SCOPED_TRACE(text);
    auto ip = IpAddress::parse(text);
    // Must be an ASSERT, since the lines below dereference ip.
    ASSERT_TRUE(ip);
    EXPECT_EQ(is_forbidden_ip(*ip), forbidden);
    EXPECT_EQ(ip->display(), text);
  }
}

// Keys are matched whole and after decoding. "%73ig" decodes to "sig" and is dropped, "se+ssion"
// decodes to "se ssion" and stays, and "api_keys" and "tokens" are not in the list. Surviving
// pairs are written anew, which turns "two%20words" into "two+words" and "flag" into "flag=".
TEST(UrlRulesTest, SanitizeRequestUrl) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://u:p@h/p?a=1&Access-Token=s&b=two%20words#top", "https://h/p?a=1&b=two+words"},
      {"https://h/p?token=s", "https://h/p"},
      {"https://h/p?", "https://h/p"},
      {"https://h/p?X-Amz-Signature=1&API-Key=2&api_keys=3&tokens=4&my_token=5&flag",
       "https://h/p?api_keys=3&tokens=4&my_token=5&flag="},
      {"https://h/p?%73ig=1&se+ssion=2&SessionID=3", "https://h/p?se+ssion=2"},
      {"https://h/p?x_goog_credential=1&X-Amz-Security-Token=2&id_token=3&keep=1", "https://h/p?keep=1"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(sanitize_request_url(url(in)).serialize(), out);
  }
}

TEST(UrlRulesTest, RedirectTarget) {
  const Url base = url("https://h:8443/a/b");
  // Flattens both outcomes to one string; the "error: " prefix keeps a refusal from being taken
  // for a URL.
  const auto next = [&](std::string_view location) {
    auto r = redirect_target(base, location);
    return r.index() == 0 ? std::get<0>(r).serialize() : "error: " + std::get<1>(r);
  };
  // Relative to /a/b the directory is /a/, so ".." leads to the root and the path becomes /c; the
  // sig pair is then stripped.
  EXPECT_EQ(next("../c?sig=abc"), "https://h:8443/c");
  EXPECT_EQ(next("/"), "https://h:8443/");
  // A location starting with "//" takes only the scheme from the base, so port 8443 is not carried
  // over.
  EXPECT_EQ(next("//other.example/x#f"), "https://other.example/x");
  EXPECT_EQ(next("http://10.1.2.3/"),
            "error: URL resolves to a non-public address and was blocked: 10.1.2.3");
  EXPECT_EQ(next("ftp://x/"), "error: URL must start with http:// or https://");
  EXPECT_EQ(next("http://[::1/"), "error: Invalid redirect URL: invalid IPv6 address");
}

TEST(UrlRulesTest, CitableForms) {
  EXPECT_EQ(safe_http_source_url("  https://h/x?q=1  "), "https://h/x");
  EXPECT_EQ(safe_http_source_url("https://u:p@Host:8443/a/b?q#frag"), "https://host:8443/a/b");
  // "mailto:x" and the file URL parse but have the wrong scheme; the other two fail to parse
  // without a base.
  for (const char* none : {"mailto:x", "file:///tmp/x", "not a url", ""}) {
    EXPECT_EQ(safe_http_source_url(none), std::nullopt) << none;
  }
  EXPECT_EQ(safe_url_for_diagnostic(url("https://u:p@h/a?k=v")), "https://h/a");
  EXPECT_EQ(safe_url_for_diagnostic(url("mailto:x")), "<redacted URL>");
  // The closing bracket and comma stay outside the link, the ftp URL is left as it is, and the
  // http text that does not parse is removed along with its final dot.
  EXPECT_EQ(sanitize_http_urls("see (https://u:pw@h/a?token=1), then ftp://x/y and http://[bad/."),
            "see (https://h/a), then ftp://x/y and ");
  EXPECT_EQ(sanitize_http_urls("no links here"), "no links here");
}

// Names are looked up through a seam that answers from a table.
TEST(UrlRulesTest, ResolvePublicTargetSortsChecksAndRefuses) {
  const auto sock = [](const char* ip, std::uint16_t port) {
    return SocketAddress{*IpAddress::parse(ip), port};
  };
  const NameLookup lookup = [&](std::string host, std::uint16_t port) -> async::Awaitable<LookupResult> {
    if (host == "public.test") {
      // Out of order and with one address twice, so that the three sorted results expected below
      // show both sorting and removal of duplicates.
      co_return std::vector{sock("2400::1", port), sock("93.184.216.34", port), sock("8.8.8.8", port),
                            sock("93.184.216.34", port)};
    }
    if (host == "mixed.test")
      co_return std::vector{sock("fd00::1", port), sock("10.0.0.1", port), sock("8.8.8.8", port)};
    // A lookup that succeeds with no addresses, which has to be reported as an error of its own.
    if (host == "empty.test") co_return std::vector<SocketAddress>{};
    co_return std::string("Name or service not known");
  };
  async::Runtime rt({.worker_threads = 2});
  const auto resolve = [&](const char* text) {
    return rt.block_on(resolve_public_target(url(text), lookup));
  };

  auto ok = resolve("https://public.test/x");
  // gtest evaluates the streamed message only on failure, so std::get<1> does not throw when ok
  // holds a target.
  ASSERT_EQ(ok.index(), 0u) << std::get<1>(ok);
  const auto& target = std::get<0>(ok);
  EXPECT_EQ(target.host, "public.test");
  EXPECT_FALSE(target.is_ip_literal);
  ASSERT_EQ(target.addrs.size(), 3u);
  EXPECT_EQ(target.addrs[0].display(), "8.8.8.8:443");
  EXPECT_EQ(target.addrs[1].display(), "93.184.216.34:443");
  EXPECT_EQ(target.addrs[2].display(), "[2400::1]:443");

  // The lookup table has no entry for this address, so success shows that a literal is taken
  // without a lookup. The host comes back without brackets.
  auto literal = resolve("http://[2400::1]:8080/");
  ASSERT_EQ(literal.index(), 0u);
  EXPECT_TRUE(std::get<0>(literal).is_ip_literal);
  EXPECT_EQ(std::get<0>(literal).host, "2400::1");

  const auto error = [&](const char* text) {
    auto r = resolve(text);
    return r.index() == 1 ? std::get<1>(r) : std::string("resolved");
  };
  EXPECT_EQ(error("http://mixed.test/"),
            "URL host mixed.test resolves to a non-public address and was blocked: 10.0.0.1");
  EXPECT_EQ(error("http://empty.test/"), "URL host did not resolve to an address: empty.test");
  EXPECT_EQ(error("http://gone.test/"), "Failed to resolve URL host gone.test: Name or service not known");
  // Refused by the rules before any lookup; otherwise the text would be the "Failed to resolve"
  // one.
  EXPECT_EQ(error("http://localhost/"), "URL host is not publicly routable");
}

}  // namespace
}  // namespace nyx::web
