/*
 * Maps record keys to file stems and back. A short key is encoded reversibly, while a long one is
 * replaced by a digest that cannot be turned back, so its key has to come from the document
 * itself.
 */
#include "core/store/store_key_name.hpp"

#include "base/encoding/base64.hpp"
#include "base/encoding/sha256.hpp"
#include "base/text/lossy_decode.hpp"
#include "base/text/utf8.hpp"

namespace nyx::store {

namespace {
constexpr std::string_view kPrefix = "id_";
constexpr std::string_view kDigestPrefix = "sha256_";
// The longest stem whose document name, with ".json", is still a file name.
constexpr std::size_t kMaxStem = 255 - 5;
}  // namespace

std::string key_file_stem(std::string_view key) {
  std::string stem = std::string(kPrefix) + encoding::base64url_encode(key);
  // The limit is inclusive. A 185-byte key encodes to 247 characters, and 3 + 247 = 250 still
  // fits; 186 bytes give 251 and switch to the digest.
  if (stem.size() > kMaxStem) stem = std::string(kDigestPrefix) + encoding::sha256_hex(key);
  return stem;
}

std::optional<std::string> key_from_file_stem(std::string_view stem) {
  if (!text::is_valid_utf8(stem) || !stem.starts_with(kPrefix)) return std::nullopt;
  try {
    // A malformed encoding means a foreign file name, not a failure, so the decoder's error
    // becomes no value.
    return encoding::base64url_decode(stem.substr(kPrefix.size()));
  } catch (const encoding::Base64Error&) {
    return std::nullopt;
  }
}

bool is_digest_file_stem(std::string_view stem) {
  constexpr std::size_t kHexDigits = 64;
  // The length must be exactly 7 + 64 = 71, and upper-case hex digits are refused below.
  if (!stem.starts_with(kDigestPrefix) || stem.size() != kDigestPrefix.size() + kHexDigits) return false;
  return stem.substr(kDigestPrefix.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string key_as_stored(std::string_view key) {
  return text::is_valid_utf8(key) ? std::string(key) : text::from_utf8_lossy(key);
}

}  // namespace nyx::store
