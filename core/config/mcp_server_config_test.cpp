/*
 * Checks how MCP server settings are read from JSON text and how they are printed. Most tests run
 * a table of inputs through the reader and compare the resulting transport, timeout or error
 * message. Together they pin down the split between the strict tagged transport and the lenient
 * text form, the order in which errors are found, and the fallbacks of the optional settings. The
 * last test guards the masking of credentials in the printed form.
 */
#include "core/config/mcp_server_config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "testing/json_record.hpp"

namespace nyx::mcp {
namespace {

using Stdio = McpTransportConfig::Stdio;
using Http = McpTransportConfig::Http;
using StreamableHttp = McpTransportConfig::StreamableHttp;

// Meant for input that must be accepted; the rejected inputs in Errors go through read_error,
// which gives back the message to compare.
McpServerConfig read(std::string_view text) { return McpServerConfig::from_json(json::parse(text)); }

// Gives only the name and the transport fields, so every later expectation checks a default. The
// server is enabled, has no environment entries and no OAuth, and waits 60 seconds.
TEST(McpServerConfig, StdioServerWithDefaults) {
  auto c = read(R"({"name":"fs","transport":"stdio","command":"npx","args":["-y","server"]})");
  EXPECT_EQ(c.name, "fs");
  EXPECT_EQ(c.transport.value, (McpTransportConfig{Stdio{"npx", {"-y", "server"}}}).value);
  EXPECT_STREQ(c.transport.kind(), "stdio");
  EXPECT_TRUE(c.enabled);
  EXPECT_TRUE(c.env.empty());
  EXPECT_FALSE(c.oauth.has_value());
  EXPECT_EQ(c.tool_timeout_secs, 60u);
}

// Covers both ways to write a transport. In the text form the fields sit beside "transport", and a
// single bad item empties its whole list or map: "args":["a",1] gives no arguments at all. In the
// object form the fields are taken from inside, so an outer url is ignored.
TEST(McpServerConfig, TransportForms) {
  struct Case {
    const char* text;
    McpTransportConfig expected;
  };
  const Case cases[] = {
      {R"({"name":"a","transport":"streamable_http","url":"http://h/mcp"})",
       {StreamableHttp{"http://h/mcp", {}}}},
      {R"({"name":"a","transport":"streamable-http","url":"http://h/mcp","headers":{"X":"1"}})",
       {StreamableHttp{"http://h/mcp", {{"X", "1"}}}}},
      // The tagged object wins over the outer keys.
      {R"({"name":"a","transport":{"type":"http","url":"http://in"},"url":"http://out"})",
       {Http{"http://in", {}}}},
      // Text form: ill-typed optional fields fall back to empty.
      {R"({"name":"a","transport":"http","url":"http://h","headers":{"X":"1","N":2}})",
       {Http{"http://h", {}}}},
      {R"({"name":"a","transport":"stdio","command":"run","args":"--flag"})", {Stdio{"run", {}}}},
      {R"({"name":"a","transport":"stdio","command":"run","args":["a",1]})", {Stdio{"run", {}}}},
      // Tagged form with unknown keys inside the transport object.
      {R"({"name":"a","transport":{"type":"stdio","command":"run","args":["x"],"extra":1}})",
       {Stdio{"run", {"x"}}}},
      {R"({"name":"a","transport":{"type":"streamable-http","url":"u","headers":{"A":"b"}}})",
       {StreamableHttp{"u", {{"A", "b"}}}}},
  };
  for (const auto& c : cases) {
    // Adds the JSON text of the row to a failure message, since all rows share one expectation.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read(c.text).transport, c.expected);
  }
}

// The messages are compared in full, so a change of wording or of the order of checks shows up
// here. The row with only "transport":"stdio" lacks both the command and the name, and reports the
// command because the transport is read to its end first.
TEST(McpServerConfig, Errors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The same mistake reads differently in the two forms. A url of the wrong type is a missing
  // field in the text form, but an invalid type in the tagged form. Likewise "streamable_http" is
  // accepted as text and refused as a tag.
  const Case cases[] = {
      {R"([1])", "invalid type: sequence, expected a map"},
      {R"({"name":"a"})", "missing field `transport`"},
      // The transport is checked before the name.
      {R"({})", "missing field `transport`"},
      {R"({"transport":"stdio"})", "missing field `command`"},
      {R"({"transport":"stdio","command":"x"})", "missing field `name`"},
      {R"({"name":5,"transport":"stdio","command":"x"})", "missing field `name`"},
      {R"({"name":"a","transport":"stdio","command":7})", "missing field `command`"},
      {R"({"name":"a","transport":"http"})", "missing field `url`"},
      {R"({"name":"a","transport":"streamable_http","url":null})", "missing field `url`"},
      {R"({"name":"a","transport":"websocket"})",
       "unknown variant `websocket`, expected one of `stdio`, `http`, `streamable-http`"},
      {R"({"name":"a","transport":null})", "transport must be a string or object"},
      {R"({"name":"a","transport":3})", "transport must be a string or object"},
      {R"({"name":"a","transport":["stdio"]})", "transport must be a string or object"},
      // The tagged form is strict.
      {R"({"name":"a","transport":{"type":"streamable_http","url":"u"}})",
       "unknown variant `streamable_http`, expected one of `stdio`, `http`, `streamable-http`"},
      {R"({"name":"a","transport":{"url":"u"}})", "missing field `type`"},
      {R"({"name":"a","transport":{"type":"stdio"}})", "missing field `command`"},
      {R"({"name":"a","transport":{"type":"http","url":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"name":"a","transport":{"type":"stdio","command":"c","args":"x"}})",
       R"(invalid type: string "x", expected a sequence)"},
      {R"({"name":"a","transport":{"type":"http","url":"u","headers":{"N":2}}})",
       "invalid type: integer `2`, expected a string"},
      {R"({"name":"a","transport":{"type":"http","url":"u","headers":[]}})",
       "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(nyx::testing::read_error<McpServerConfig>(c.text), c.message);
  }
}

TEST(McpServerConfig, LenientOptionalSettings) {
  // A valid server without its braces, so that each case can add one setting and any difference
  // comes from that setting.
  constexpr const char* base = R"("name":"a","transport":"stdio","command":"c")";
  // Wraps the base and the extra text in braces: "enabled":false becomes the last member of an
  // otherwise complete server object.
  auto with = [&](const std::string& extra) { return read("{" + std::string(base) + "," + extra + "}"); };

  struct TimeoutCase {
    const char* extra;
    std::uint64_t expected;
  };
  // Only non-negative integers count. The value 30.0 falls back to 60 although it is whole,
  // because it is written as a floating-point number, while 0 is kept. The row with
  // 18446744073709551615 is the largest unsigned 64-bit value and must come through without loss.
  const TimeoutCase timeouts[] = {
      {R"("tool_timeout_secs":-5)", 60},
      {R"("tool_timeout_secs":2.5)", 60},
      {R"("tool_timeout_secs":30.0)", 60},
      {R"("tool_timeout_secs":"30")", 60},
      {R"("toolTimeoutSecs":30)", 30},
      {R"("tool_timeout_secs":0)", 0},
      {R"("tool_timeout_secs":18446744073709551615)", 18446744073709551615u},
      // An ill-formed snake-case key still hides a good camel-case one.
      {R"("tool_timeout_secs":"x","toolTimeoutSecs":30)", 60},
      {R"("tool_timeout_secs":45,"toolTimeoutSecs":30)", 45},
  };
  for (const auto& t : timeouts) {
    SCOPED_TRACE(t.extra);
    EXPECT_EQ(with(t.extra).tool_timeout_secs, t.expected);
  }

  // Text is not converted to a boolean, so the default of true stays.
  EXPECT_TRUE(with(R"("enabled":"false")").enabled);
  EXPECT_FALSE(with(R"("enabled":false)").enabled);
  // B is a number, which discards A as well; the entries are not filtered one by one.
  EXPECT_TRUE(with(R"("env":{"A":"1","B":2})").env.empty());
  EXPECT_TRUE(with(R"("env":"A=1")").env.empty());
  EXPECT_EQ(with(R"("env":{"A":"1","B":"2"})").env,
            (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
}

// The complete block carries an unknown key and a null access token. The first must be skipped and
// the second read as not set, without spoiling the other fields.
TEST(McpServerConfig, OAuth) {
  constexpr const char* full = R"({"name":"a","transport":"http","url":"u","oauth":{
      "auth_url":"https://a","token_url":"https://t","client_id":"id","client_secret":"shh",
      "scopes":["r","w"],"redirect_uri":"https://r","access_token":null,"extra":true}})";
  auto c = read(full);
  ASSERT_TRUE(c.oauth.has_value());
  EXPECT_EQ(*c.oauth,
            (OAuthConfig{"https://a", "https://t", "id", "shh", {"r", "w"}, "https://r", std::nullopt}));

  // Anything unreadable leaves the server without OAuth and the rest intact.
  const char* bad[] = {
      R"({"name":"a","transport":"http","url":"u","oauth":{"auth_url":"a","token_url":"t","client_id":"i"}})",
      R"({"name":"a","transport":"http","url":"u","oauth":{"authUrl":"a","tokenUrl":"t","clientId":"i","redirectUri":"r"}})",
      R"({"name":"a","transport":"http","url":"u","oauth":{"auth_url":"a","token_url":"t","client_id":"i","redirect_uri":"r","scopes":"x"}})",
      R"({"name":"a","transport":"http","url":"u","oauth":"token"})",
      R"({"name":"a","transport":"http","url":"u","oauth":null})",
  };
  // The rows break the block in different ways: redirect_uri left out, camel-case keys, scopes
  // given as text, a text instead of an object, and null. The checks on name and transport show
  // that none of them stops the read.
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto r = read(text);
    EXPECT_FALSE(r.oauth.has_value());
    EXPECT_EQ(r.name, "a");
    EXPECT_EQ(r.transport, (McpTransportConfig{Http{"u", {}}}));
  }
}

// Each credential has its own marker text, so the search covers a header value, an env value, the
// client secret and the access token separately.
TEST(McpServerConfig, DebugStringHidesSecrets) {
  auto c =
      read(R"({"name":"a","transport":"http","url":"https://h","headers":{"Authorization":"Bearer tok-1"},
      "env":{"API_KEY":"key-2"},
      "oauth":{"auth_url":"https://a","token_url":"https://t","client_id":"id","client_secret":"secret-3",
               "redirect_uri":"https://r","access_token":"access-4"}})");
  std::string s = c.debug_string();
  // None of the markers may appear anywhere in the line, whichever part of the output they might
  // come from.
  for (const char* secret : {"tok-1", "key-2", "secret-3", "access-4"})
    EXPECT_EQ(s.find(secret), std::string::npos);
  // Masking must not hide that a setting exists: the header name and the Some(...) around the
  // secret stay visible, and the url is printed as given. The whole line is added to the message
  // on failure.
  EXPECT_NE(s.find(R"("Authorization": <redacted>)"), std::string::npos) << s;
  EXPECT_NE(s.find(R"(client_secret: Some(<redacted>))"), std::string::npos) << s;
  EXPECT_NE(s.find(R"(url: "https://h")"), std::string::npos) << s;
}

}  // namespace
}  // namespace nyx::mcp
