#include "core/store/legacy_layout.hpp"

namespace nyx::store {

std::string legacy_safe_id(std::string_view key) {
  std::string slashes(key);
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

std::optional<std::filesystem::path> legacy_path(const std::filesystem::path& dir, std::string_view kind,
                                                 std::string_view key) {
  const std::string name = legacy_safe_id(key);
  if (name.empty() || name == ".") return std::nullopt;
  if (kind == "artifacts") return dir / "artifacts" / name;
  if (kind.empty()) return dir / (name + ".json");
  return dir / kind / (name + ".json");
}

}  // namespace nyx::store
