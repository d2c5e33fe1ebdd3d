#pragma once

// Cheap, non-cryptographic choices for fair tie-breaking between ready sources.

#include <cstddef>

namespace nyx::async::detail {

// Uniform in [0, n); n must be at least 1.
std::size_t random_index(std::size_t n);
bool coin_flip();

}  // namespace nyx::async::detail
