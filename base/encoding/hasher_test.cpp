/*
 * Fixes the output of the raw SipHash and of the framing that Hasher puts on top of it. The same
 * vectors serve the one-call form and the streaming form, so a failure in only the second points
 * to the handling of pending bytes. The Hasher tests then compare whole write sequences with
 * stored values, which a change in width, byte order or terminator would break.
 */
#include "base/encoding/hasher.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/encoding/siphash.hpp"

namespace nyx::encoding {
namespace {

// Padded to 16 digits, so a hash with a leading zero, such as 0fbc0f0007965fcf, still matches its
// text.
std::string hex(std::uint64_t v) { return fmt::format("{:016x}", v); }

// Values cross-checked with CPython's bytes hash under PYTHONHASHSEED=0, which
// is SipHash-1-3 with zero keys (except that CPython maps b"" to 0).
const std::vector<std::pair<std::string, std::string>>& sip_vectors() {
  // Lengths 7, 8, 9, 15 and 16 sit around the 8-byte word limit, where bytes move from the tail
  // into a full block.
  static const std::vector<std::pair<std::string, std::string>> v = {
      {"", "d1fba762150c532c"},
      {std::string(1, '\0'), "68a914128e01e473"},
      {"a", "407448d2b89b1813"},
      {"hello", "e2e77b41cb4e1f9e"},
      {"1234567", "a33d651594fdae81"},
      {"12345678", "3489982430560a87"},
      {"123456789", "0fbc0f0007965fcf"},
      {std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e", 15), "f30eb725bb91c9ea"},
      {std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16),
       "8972188433a5c5b7"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "5ef3fd4c86d61fd0"},
  };
  return v;
}

TEST(SipHash13, ZeroKeyVectors) {
  for (const auto& [bytes, want] : sip_vectors()) EXPECT_EQ(hex(siphash13(bytes)), want) << bytes.size();
}

TEST(SipHash13, StreamingIsIndependentOfHowWritesAreSplit) {
  for (const auto& [bytes, want] : sip_vectors()) {
    // The first and last cuts make one of the two writes empty, which must leave the hash
    // unchanged.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      SipHasher13 h;
      h.write(std::string_view(bytes).substr(0, cut));
      h.write(std::string_view(bytes).substr(cut));
      EXPECT_EQ(hex(h.finish()), want) << bytes.size() << " cut at " << cut;
    }
    SipHasher13 bytewise;
    for (char b : bytes) bytewise.write(std::string_view(&b, 1));
    EXPECT_EQ(hex(bytewise.finish()), want);
  }
}

// Artifact hash: tool as a str, then the content's length and bytes and 0xFF.
std::string artifact_hash(std::string_view tool, std::string_view content) {
  Hasher h;
  h.write_str(tool);
  // write adds no framing of its own, so the length ahead of the content marks where it ends.
  h.write_usize(content.size());
  h.write(content);
  h.write_u8(0xFF);
  return hex(h.finish());
}

TEST(Hasher, FramingGivesTheStoredValues) {
  EXPECT_EQ(artifact_hash("bash", "hello"), "ef27517ef9a11c78");
  EXPECT_EQ(artifact_hash("read", std::string(102401, 'x')), "3d8a97d552748668");
  EXPECT_EQ(artifact_hash("mcp__db__query.sql", "abc"), "ab95684357b35188");

  Hasher fingerprint;  // length-prefixed text
  const std::string schema = R"({"type":"object"})";
  fingerprint.write_usize(schema.size());
  fingerprint.write(schema);
  EXPECT_EQ(hex(fingerprint.finish()), "5a750418e267f737");

  Hasher two_strs;
  two_strs.write_str("bash");
  two_strs.write_str("hello");
  EXPECT_EQ(hex(two_strs.finish()), "8786db0d9ffb0400");  // = SipHash of "bash\xFFhello\xFF"

  // The writes total 4 + 1 + 8 = 13 bytes. The u64 starts at offset 5, so 3 of its bytes complete
  // the first word and 5 stay pending until finish.
  Hasher ints;
  ints.write_u32(0xDEADBEEF);
  ints.write_u8(7);
  ints.write_u64(~0ULL);
  EXPECT_EQ(hex(ints.finish()), "6adda3b2346e7312");
}

TEST(Hasher, StrFramingSeparatesConcatenations) {
  // The streams are "ab\xFFc\xFF" and "a\xFFbc\xFF"; without the 0xFF bytes both would be "abc".
  Hasher a, b;
  a.write_str("ab");
  a.write_str("c");
  b.write_str("a");
  b.write_str("bc");
  EXPECT_NE(a.finish(), b.finish());
}

}  // namespace
}  // namespace nyx::encoding
