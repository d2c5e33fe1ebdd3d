#pragma once

#include <filesystem>
#include <string>

namespace nyx::testing {

// A certificate authority and two certificates it issued, made with the
// openssl command in `dir`: one for a server at 127.0.0.1 / localhost, one
// for a TLS client; plus a key that belongs to neither. Files: ca.pem,
// server.pem, server.key, client.pem, client.key, stray.key.
struct TestPki {
  std::filesystem::path dir;
  std::string ca_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
  std::filesystem::path client_cert;
  std::filesystem::path client_key;
  std::filesystem::path stray_key;
};

TestPki make_test_pki(const std::filesystem::path& dir);

}  // namespace nyx::testing
