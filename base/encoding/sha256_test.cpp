/*
 * Compares the hex form with known digests, then checks the raw byte order at both ends of one
 * digest.
 */
#include "base/encoding/sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nyx::encoding {
namespace {

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string bytes, hex;
  };
  // The 56-byte text leaves too little room in its 64-byte block for the padding and length, so a
  // second block is needed. The last case has a length because it starts with NUL.
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("\0\xFF", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.bytes), c.hex) << c.bytes.size() << " bytes";
  const Sha256Digest d = sha256("abc");
  EXPECT_EQ(d.front(), 0xba);
  EXPECT_EQ(d.back(), 0xad);
}

}  // namespace
}  // namespace nyx::encoding
