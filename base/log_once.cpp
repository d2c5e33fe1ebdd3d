/*
 * Remembers keys under a mutex; emplace reports whether the key was new.
 */
#include "base/log_once.hpp"

namespace nyx::log {

bool OnceKeys::first(std::string_view key) {
  std::lock_guard lock(mu_);
  return seen_.emplace(key).second;
}

}  // namespace nyx::log
