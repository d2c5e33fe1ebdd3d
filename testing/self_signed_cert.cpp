/*
 * Builds a P-256 key and a certificate for localhost signed with that same key, and returns both
 * as PEM text. The certificate is filled in first and signed last, since the signature covers its
 * fields and extensions. OpenSSL objects are held in unique_ptrs, so a failing check() throws
 * without leaking them.
 */
#include "testing/self_signed_cert.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "base/error.hpp"

namespace nyx::testing {

namespace {

// Makes an OpenSSL free function part of the deleter's type, so the pointers need no stored
// function.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw Error(std::string("Failed to make a self-signed certificate: ") + what);
}

// The memory belongs to the BIO and has no terminating zero, so it is copied by length while the
// BIO is alive.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

SelfSignedCert make_self_signed_cert() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");

  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  // X.509 versions count from zero: 2 means v3, which extensions require.
  check(X509_set_version(cert.get(), 2) == 1, "version");
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Starting a minute back tolerates small clock differences; the certificate expires a day from
  // now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 60 * 60);
  check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");

  // This name is owned by the certificate and must not be freed; setting it as issuer below copies
  // it.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                             -1, -1, 0);
  check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  // Clients match the host against the alternative names, so the IP entry is needed for URLs with
  // 127.0.0.1.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext != nullptr, "extension");
    // X509_add_ext() stores a copy, so ext still frees its own.
    check(X509_add_ext(cert.get(), ext.get(), -1) == 1, "add extension");
  }
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

  SelfSignedCert out;
  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(cert_bio.get(), cert.get()) == 1, "certificate PEM");
  out.cert_pem = bio_text(cert_bio.get());
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  // No cipher or passphrase is given, so the key is written unencrypted.
  check(PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key PEM");
  out.key_pem = bio_text(key_bio.get());
  return out;
}

}  // namespace nyx::testing
