/*
 * Pins down the header list and its validation rules. The first test takes one list through add,
 * set and remove, so its later checks depend on the earlier steps. The others check names and
 * values against the validators, then the exact text that validate_header throws.
 */
#include "net/http_headers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "net/http_error.hpp"

namespace nyx::net {
namespace {

TEST(HttpHeaders, LookupIgnoresCaseAndKeepsRepeatedFieldsInOrder) {
  HttpHeaders h;
  h.add("Set-Cookie", "a=1");
  h.add("content-type", "text/plain");
  h.add("SET-COOKIE", "b=2");

  EXPECT_EQ(h.get("Content-Type"), "text/plain");
  EXPECT_EQ(h.get("set-cookie"), "a=1");
  EXPECT_EQ(h.get_all("Set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_FALSE(h.get("missing").has_value());
  EXPECT_TRUE(h.get_all("missing").empty());

  h.set("set-cookie", "c=3");
  EXPECT_EQ(h.get_all("Set-Cookie"), (std::vector<std::string>{"c=3"}));
  // Three fields, less the two cookies, plus the new one, makes two; content-type moves from index
  // 1 to 0 and the new cookie follows it.
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h.entries()[0].name, "content-type");  // untouched fields keep their place

  h.remove("CONTENT-TYPE");
  EXPECT_FALSE(h.contains("content-type"));
}

TEST(HttpHeaders, NamesMustBeTokens) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The length 8 counts the NUL (3 + 1 + 4); without it the string would be just "Nul", which is a
  // valid name.
  const Case cases[] = {
      {"Content-Type", true},        {"x-custom_1.2", true},
      {"!#$%&'*+-.^_`|~", true},     {"", false},
      {"Bad Name", false},           {"Bad:Name", false},
      {"X-Evil\r\nInjected", false}, {std::string("Nul\0Name", 8), false},
      {"Caf\xC3\xA9", false},        {"(comment)", false},
      {"quote\"d", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_header_name(c.name), c.valid) << c.name;
  }
}

TEST(HttpHeaders, ValuesRefuseCrLfAndNulOnly) {
  EXPECT_TRUE(is_valid_header_value(""));
  // Tabs and bytes above 0x7F are legal in a value, though not in a name.
  EXPECT_TRUE(is_valid_header_value("Bearer abc def\t; q=0.5 \xC3\xA9"));
  EXPECT_FALSE(is_valid_header_value("a\rb"));
  EXPECT_FALSE(is_valid_header_value("a\nb"));
  EXPECT_FALSE(is_valid_header_value("ok\r\nX-Injected: 1"));
  EXPECT_FALSE(is_valid_header_value(std::string("a\0b", 3)));
}

TEST(HttpHeaders, RefusalNamesTheFieldButNeverShowsTheValue) {
  try {
    validate_header({"Authorization", "Bearer secret-token\r\nX-Evil: 1"});
    // Reached only if nothing was thrown; without it the test would pass with the checks in the
    // handler never run.
    FAIL() << "accepted";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::InvalidRequest);
    EXPECT_EQ(std::string(e.what()), "invalid value for header \"Authorization\": it contains CR, LF or NUL");
  }
  try {
    validate_header({"X-Bad\r\nName", "v"});
    FAIL() << "accepted";
  } catch (const HttpError& e) {
    // The line break in the name must come out as visible escapes, so the message stays on one
    // line.
    EXPECT_EQ(std::string(e.what()), "invalid header name \"X-Bad\\x0D\\x0AName\"");
  }
}

}  // namespace
}  // namespace nyx::net
