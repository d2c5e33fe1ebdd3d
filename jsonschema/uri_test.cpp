/*
 * Checks URI resolution, fragment splitting and percent decoding against fixed strings, along with
 * the escaping and splitting of JSON Pointers. The cases are independent of each other and share
 * no state.
 */
#include "jsonschema/uri.hpp"

#include <gtest/gtest.h>

#include "jsonschema/json_pointer.hpp"

namespace nyx::jsonschema {
namespace {

TEST(Uri, ResolvesTheReferenceExamples) {
  // The normal and abnormal examples of RFC 3986 section 5.4.
  const char* base = "http://a/b/c/d;p?q";
  // For "../../../g" the merged path is "/b/c/../../../g": two steps up empty it, the third has
  // nothing to remove, and "/g" is left.
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
  };
  for (const auto& [reference, expected] : cases)
    EXPECT_EQ(resolve_uri(base, reference), expected) << reference;
}

TEST(Uri, UrnsAndFragments) {
  // The reference has no path, so the base path, which holds no slash, is kept whole and only the
  // fragment is added.
  EXPECT_EQ(resolve_uri("urn:uuid:deadbeef-1234", "#/$defs/a"), "urn:uuid:deadbeef-1234#/$defs/a");
  // A reference with a scheme ignores the base, and its empty fragment survives as a trailing "#".
  EXPECT_EQ(resolve_uri("http://x/a.json", "http://y/b.json#"), "http://y/b.json#");
  UriParts parts = split_fragment("http://x/a.json#/a%25b");
  EXPECT_EQ(parts.absolute, "http://x/a.json");
  // Decoding is a single pass: "%25" becomes "%" and the "b" after it is not read as part of a new
  // escape.
  EXPECT_EQ(percent_decode(parts.fragment), "/a%b");
  // Here "zz" are not hex digits and "%4" lacks its second one.
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
}

TEST(JsonPointer, EscapesAndSplits) {
  std::string pointer;
  append_pointer_token(pointer, "a/b");
  append_pointer_token(pointer, "m~n");
  // An empty key is a real token and leaves a bare trailing slash.
  append_pointer_token(pointer, "");
  EXPECT_EQ(pointer, "/a~1b/m~0n/");
  EXPECT_EQ(split_pointer(pointer), (std::vector<std::string>{"a/b", "m~n", ""}));
  // The empty pointer splits successfully into no tokens, unlike the malformed ones below, which
  // give no result.
  EXPECT_EQ(split_pointer(""), std::vector<std::string>{});
  EXPECT_FALSE(split_pointer("a"));
  EXPECT_FALSE(split_pointer("/~2"));
}

}  // namespace
}  // namespace nyx::jsonschema
