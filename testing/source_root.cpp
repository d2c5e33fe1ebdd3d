/*
 * Reads the environment on each call; an empty variable counts as unset.
 */
#include "testing/source_root.hpp"

#include <cstdlib>

namespace nyx::testing {

std::filesystem::path source_root() {
  if (const char* root = std::getenv("NYX_SOURCE_DIR"); root != nullptr && *root != '\0') return root;
  return NYX_CONFIGURED_SOURCE_DIR;
}

}  // namespace nyx::testing
