#pragma once

#include <string_view>

namespace nyx::net {

// Checks PEM material meant as a TLS client identity: a certificate (the
// first of a chain) and a private key that belongs to it. Throws nyx::Error
// with the TLS layer's reason otherwise; the material itself is never quoted.
void validate_client_identity_pem(std::string_view pem);

}  // namespace nyx::net
