#pragma once

#include <string>

namespace nyx::testing {

struct SelfSignedCert {
  std::string cert_pem;
  std::string key_pem;
};

// A fresh P-256 key and a certificate signed by itself for "localhost" and
// 127.0.0.1, valid from now for one day. No client trusts it unless told to.
SelfSignedCert make_self_signed_cert();

}  // namespace nyx::testing
