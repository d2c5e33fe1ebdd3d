/*
 * Tests the URL parser against Node and the form encoding against fixed strings. The parser test
 * sends its whole table to one Node process as JSON, gets back an array with an href or null per
 * row, and then parses the same rows here and compares. Running it needs a node executable that
 * the command helper can start.
 */
#include "web/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "testing/command.hpp"

namespace nyx::web {
namespace {

// Node's URL parser is the reference: each case is parsed by both, against
// an optional base, and the serialisations (or the refusals) must agree.
TEST(UrlTest, ParsesAndSerialisesAsNodeDoes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTP://Example.COM", ""},
      {"https://user:pa:ss@Host:8443/a/b?x=1#frag", ""},
      {"http://h:80/a/./b/../c", ""},
      {"http://h/a/%2e%2E/b/.", ""},
      {"https://h:443\\a\\b", ""},
      {"http://127.1/", ""},
      {"http://127.2", ""},
      {"http://0x7f.0.0.1:8080/p q", ""},
      {"http://0177.0.0.1/", ""},
      {"http://4294967295/", ""},
      {"http://4294967296/", ""},
      {"http://256.1.1.1/", ""},
      {"http://1.2.3.4.5/", ""},
      {"http://1.2.3.4./", ""},
      {"http://example.com./x", ""},
      {"http://[::FFFF:10.0.0.1]/", ""},
      {"http://[::10.0.0.1]/", ""},
      {"http://[2001:db8:0:0:1:0:0:1]:8080", ""},
      {"http://[0:0:0:0:0:0:0:1]", ""},
      {"http://[::1", ""},
      {"http://[1::2::3]/", ""},
      {"https://bücher.example/", ""},
      {"http://ex%41mple.com/", ""},
      {"http://a b/", ""},
      {"http://a<b/", ""},
      {"https://:443/x", ""},
      {"https://", ""},
      {"https:///extra/slashes", ""},
      {"https://h:99999/", ""},
      {"https://h:/p", ""},
      {"http://h:8x/", ""},
      {"http://u@/x", ""},
      {"http://h/p?a=b c&\"'<>#f g\"`", ""},
      {"http://h/{}`^|~", ""},
      {"  \t http://h/\nx  ", ""},
      {"http://user@h/", ""},
      {"http://:pw@h/", ""},
      {"mailto:x", ""},
      {"ftp://h/p", ""},
      {"file:///tmp/x", ""},
      {"notaurl", ""},
      {"", ""},
      {"../c?sig=1", "https://h/a/b"},
      {"/", "https://h:8443/a/b?q=1#f"},
      {"//other.example/x", "https://h/a/b"},
      {"?q=2", "https://h/a/b?q=1"},
      {"#top", "https://h/a/b?q=1"},
      {"", "https://h/a/b?q=1#f"},
      {"c/d", "https://h/a/b"},
      {"../../../../x", "https://h/a/b"},
      {"http:next", "http://h/a/b"},
      {"https:next", "http://h/a/b"},
      {"\\\\other\\y", "http://h/a/b"},
      {"http://10.1.2.3/", "https://h/a/b"},
      {"ftp://x/", "https://h/a/b"},
  };
  json::Value input = json::Value::array();
  for (const auto& [url, base] : cases) input.push_back({url, base});
  // An empty base is falsy in JavaScript, so it selects the one-argument constructor, matching the
  // base.empty() test below. A URL that Node refuses throws and becomes null, which keeps the
  // output aligned with the input by index.
  const std::string script = R"js(
    let data = '';
    process.stdin.on('data', (c) => { data += c; });
    process.stdin.on('end', () => {
      const out = JSON.parse(data).map(([u, b]) => {
        try { return (b ? new URL(u, b) : new URL(u)).href; } catch { return null; }
      });
      process.stdout.write(JSON.stringify(out));
    });)js";
  const auto result = testing::run_command({"node", "-e", script}, {.input = input.dump()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto expected = json::Value::parse(result.out);
  // Guards the indexing in the loop, which pairs expected[i] with cases[i].
  ASSERT_EQ(expected.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [url, base] = cases[i];
    SCOPED_TRACE("input \"" + url + "\" base \"" + base + "\"");
    // Declared outside the call because parse gets a pointer to it.
    std::optional<Url> base_url;
    if (!base.empty()) base_url = std::get<0>(Url::parse(base));
    auto ours = Url::parse(url, base_url ? &*base_url : nullptr);
    if (expected[i].is_null()) {
      EXPECT_EQ(ours.index(), 1u) << std::get<0>(ours).serialize();
    } else {
      ASSERT_EQ(ours.index(), 0u) << std::get<1>(ours);
      EXPECT_EQ(std::get<0>(ours).serialize(), expected[i].get<std::string>());
    }
  }
}

// The empty piece between "&&" yields no pair, and %FF is not valid UTF-8, so it reads as the
// replacement character EF BF BD. Writing the pairs back therefore gives a normal form rather than
// the input: %20 becomes "+", "flag" gains "=", and %FF becomes %EF%BF%BD.
TEST(UrlTest, FormPairsRoundTripAsBrowsersWriteThem) {
  const auto pairs = parse_form_urlencoded("a=1&&b=two%20words&c+d=e+f&flag&x=%E2%82%AC&bad=%FF");
  const FormPairs expected = {{"a", "1"},   {"b", "two words"},    {"c d", "e f"},
                              {"flag", ""}, {"x", "\xE2\x82\xAC"}, {"bad", "\xEF\xBF\xBD"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_EQ(serialize_form_urlencoded(pairs), "a=1&b=two+words&c+d=e+f&flag=&x=%E2%82%AC&bad=%EF%BF%BD");
  // Of the punctuation here, "*", "-", "." and "_" stay as they are; "~", "!" and "/" are escaped.
  EXPECT_EQ(serialize_form_urlencoded({{"k*-._~!", "a/b"}}), "k*-._%7E%21=a%2Fb");
}

}  // namespace
}  // namespace nyx::web
