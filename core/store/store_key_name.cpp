#include "core/store/store_key_name.hpp"

#include "base/encoding/base64.hpp"
#include "base/text/utf8.hpp"

namespace nyx::store {

namespace {
constexpr std::string_view kPrefix = "id_";
}

std::string key_file_stem(std::string_view key) {
  return std::string(kPrefix) + encoding::base64url_encode(key);
}

std::optional<std::string> key_from_file_stem(std::string_view stem) {
  if (!text::is_valid_utf8(stem) || !stem.starts_with(kPrefix)) return std::nullopt;
  std::string key;
  try {
    key = encoding::base64url_decode(stem.substr(kPrefix.size()));
  } catch (const encoding::Base64Error&) {
    return std::nullopt;
  }
  if (!text::is_valid_utf8(key)) return std::nullopt;
  return key;
}

}  // namespace nyx::store
