/*
 * Flattens an id into text free of slashes, backslashes and "..", replacing each with '_':
 * "a/../b" becomes "a___b".
 */
#include "base/fs/flattened_name.hpp"

namespace nyx::fs {

std::string flattened_name(std::string_view id) {
  std::string slashes(id);
  for (char& c : slashes) {
    if (c == '/' || c == '\\') c = '_';
  }
  std::string out;
  out.reserve(slashes.size());
  for (std::size_t i = 0; i < slashes.size();) {
    if (slashes.compare(i, 2, "..") == 0) {
      out += '_';
      i += 2;
    } else {
      out += slashes[i++];
    }
  }
  return out;
}

}  // namespace nyx::fs
