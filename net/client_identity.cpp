/*
 * Checks that PEM text holds a certificate and its matching private key, using OpenSSL. Failures
 * go through `refuse`, which adds OpenSSL's latest error to the message.
 */
#include "net/client_identity.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "base/error.hpp"

namespace nyx::net {

namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The BIO reads `pem` in place without copying, so the text must outlive it.
Bio open(std::string_view pem) {
  return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
}

[[noreturn]] void refuse(std::string reason) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    reason += " (";
    reason += text;
    reason += ")";
  }
  throw Error(std::move(reason));
}

}  // namespace

void validate_client_identity_pem(std::string_view pem) {
  // The error queue belongs to the thread; an entry left by earlier work could otherwise be
  // reported as the reason here.
  ERR_clear_error();
  Bio cert_bio = open(pem);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!cert) refuse("no certificate found in the PEM material");
  // A fresh BIO starts at the top again, so the key may stand before or after the certificate.
  Bio key_bio = open(pem);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!key) refuse("no private key found in the PEM material");
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    refuse("the private key does not match the client certificate");
  }
  ERR_clear_error();
}

}  // namespace nyx::net
