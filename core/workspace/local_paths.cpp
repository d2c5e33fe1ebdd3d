#include "core/workspace/local_paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/fs/os_error.hpp"

namespace nyx::workspace {
namespace {

std::optional<std::filesystem::path> canonical_or_none(const std::filesystem::path& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return std::nullopt;
  return std::filesystem::path(buf);
}

}  // namespace

std::filesystem::path normalize_absolute_path_lexical(const std::filesystem::path& p) {
  const std::string& text = p.native();
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string seg = text.substr(start, end - start);
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (parts.empty()) throw Error("Invalid absolute path");
      parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  std::string out = text.starts_with('/') ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

std::filesystem::path normalize_absolute_path(const std::filesystem::path& p) {
  const std::filesystem::path lexical = normalize_absolute_path_lexical(p);
  if (auto c = canonical_or_none(lexical)) return *c;
  std::filesystem::path e = lexical;
  std::vector<std::filesystem::path> missing;  // nearest to the root last
  for (;;) {
    struct stat st {};
    if (::stat(e.c_str(), &st) == 0) {
      std::filesystem::path base;
      if (auto c = canonical_or_none(e)) {
        base = *c;
      } else {
        try {
          base = normalize_absolute_path_lexical(e);
        } catch (const Error&) {
          base = e;
        }
      }
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) base /= *it;
      return base;
    }
    if (!e.has_filename() || e.parent_path() == e) break;
    missing.push_back(e.filename());
    e = e.parent_path();
  }
  return lexical;
}

std::filesystem::path resolve_physical_path(const std::filesystem::path& p) {
  const std::string& text = p.native();
  std::filesystem::path current = "/";
  bool existing = true;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string seg = text.substr(start, end - start);
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      current = current.parent_path();
      continue;
    }
    std::filesystem::path next = current / seg;
    if (existing) {
      char buf[PATH_MAX];
      if (::realpath(next.c_str(), buf) != nullptr) {
        current = buf;
        continue;
      }
      const int err = errno;
      struct stat st {};
      if (err != ENOENT || ::lstat(next.c_str(), &st) == 0) throw Error(fs::os_error_text(err));
      existing = false;
    }
    current = std::move(next);
  }
  return current;
}

}  // namespace nyx::workspace
