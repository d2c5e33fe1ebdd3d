/*
 * Pins the exact text of the standard and the URL alphabets, then checks that decoding inverts
 * encoding and that each decoder rejects non-canonical input with a precise message. Encoders and
 * decoders are compared with fixed strings first, because a round trip alone would miss a mistake
 * made alike in both directions.
 */
#include "base/encoding/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nyx::encoding {
namespace {

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    std::string bytes, standard, url;
  };
  // Bytes FB FF split into the 6-bit values 62, 63 and 60, so both symbols that differ between the
  // alphabets appear. The zero bytes need an explicit length, as a plain literal would stop at the
  // first NUL.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8=", "-_8"},
      {"\xFF\xFE\xFD\xFC", "//79/A==", "__79_A"},
      {std::string("\0\0\0", 3), "AAAA", "AAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.standard);
    EXPECT_EQ(base64url_encode(c.bytes), c.url);
    EXPECT_EQ(base64_decode(c.standard), c.bytes) << c.standard;
    EXPECT_EQ(base64url_decode(c.url), c.bytes) << c.url;
  }
}

TEST(Base64, RoundTripsEveryByteAtEveryLength) {
  std::string bytes;
  // Counting down from 255 puts bytes with the top bit set into the shortest prefixes, where sign
  // extension of char would show.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(255 - i));
  // The step is 1 up to length 16, then grows with n: 16, 18, 20.
  for (std::size_t n = 0; n <= bytes.size(); n += 1 + n / 16) {
    const std::string_view b = std::string_view(bytes).substr(0, n);
    EXPECT_EQ(base64_decode(base64_encode(b)), b) << n;
    EXPECT_EQ(base64url_decode(base64url_encode(b)), b) << n;
  }
}

TEST(Base64, StrictDecodingRefusesNonCanonicalText) {
  struct Case {
    bool url;
    std::string text;
    std::string error;
  };
  // Stray bits are those the last symbol carries beyond whole bytes. "Zh" holds 12 bits for one
  // byte, so the low 4 must be zero; 'h' is 33, binary 100001, while the accepted 'g' is 32.
  const std::vector<Case> cases = {
      {false, "Zg", "invalid base64 padding"},
      {false, "Zg=", "invalid base64 padding"},
      {false, "Zg===", "invalid base64 padding"},
      {false, "Zm9v=", "invalid base64 padding"},
      {false, "Zg==Zg==", "invalid base64 padding"},
      {false, "====", "invalid base64 padding"},
      {false, "Z===", "invalid base64 length: 1 symbols"},
      {false, "Zm9v\nYmFy", "invalid base64 symbol 0x0a at offset 4"},
      {false, "Zm9 v", "invalid base64 symbol 0x20 at offset 3"},
      {false, "-_8=", "invalid base64 symbol '-' at offset 0"},
      {false, "Zm9v\xC3\xA9", "invalid base64 symbol 0xc3 at offset 4"},
      {false, "Zh==", "invalid last base64 symbol 'h' at offset 1: stray bits set"},
      {false, "Zm9=", "invalid last base64 symbol '9' at offset 2: stray bits set"},
      {true, "+/8", "invalid base64 symbol '+' at offset 0"},
      {true, "Zg==", "invalid base64 padding: none is allowed"},
      {true, "Z", "invalid base64 length: 1 symbols"},
      {true, "Zm9vY", "invalid base64 length: 5 symbols"},
      {true, "Zh", "invalid last base64 symbol 'h' at offset 1: stray bits set"},
  };
  for (const auto& c : cases) {
    try {
      (void)(c.url ? base64url_decode(c.text) : base64_decode(c.text));
      // Records the failure without throwing, so the remaining cases still run.
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const Base64Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace nyx::encoding
