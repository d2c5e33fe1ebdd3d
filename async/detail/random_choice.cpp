/*
 * Draws random indexes from one generator per thread, so callers need no lock.
 */
#include "async/detail/random_choice.hpp"

#include <random>

namespace nyx::async::detail {

std::size_t random_index(std::size_t n) {
  thread_local std::minstd_rand rng{std::random_device{}()};
  // Both bounds are inclusive: n = 2 draws 0 or 1.
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

bool coin_flip() { return random_index(2) == 0; }

}  // namespace nyx::async::detail
