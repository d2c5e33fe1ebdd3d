#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

// Base64 (RFC 4648) in the two forms the code base uses: the standard alphabet
// with "=" padding, and the URL-safe alphabet ("-", "_") without padding.
// Decoding is strict: no white space or line breaks, padding exactly as the
// form requires, and no stray bits in the last symbol, so each byte string has
// one accepted encoding.
namespace nyx::encoding {

// Thrown for text that is not in the expected form.
class Base64Error : public Error {
 public:
  using Error::Error;
};

std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);

std::string base64url_encode(std::string_view bytes);
std::string base64url_decode(std::string_view text);

}  // namespace nyx::encoding
