/*
 * Computes SHA-256 through OpenSSL's EVP interface and renders it as hex; failures surface as
 * Error, so a caller never receives a partial digest.
 */
#include "base/encoding/sha256.hpp"

#include <openssl/evp.h>

#include "base/error.hpp"

namespace nyx::encoding {

Sha256Digest sha256(std::string_view bytes) {
  // Fetched once: looking the algorithm up costs more than hashing a short text.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  // A failed fetch is not retried: md stays null and later calls throw too.
  if (md == nullptr) throw Error("SHA-256 is not available");
  Sha256Digest digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, md, nullptr) != 1 ||
      size != digest.size()) {
    throw Error("SHA-256 computation failed");
  }
  return digest;
}

std::string sha256_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const Sha256Digest digest = sha256(bytes);
  std::string out;
  out.reserve(digest.size() * 2);
  for (std::uint8_t b : digest) {
    // High four bits first: 0xBA becomes "ba".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace nyx::encoding
