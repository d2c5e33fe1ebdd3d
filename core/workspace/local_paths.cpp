/*
 * Resolves paths in three ways: by text alone, by the canonical form of the nearest existing
 * ancestor, and step by step as the kernel walks. The first two apply ".." as text before the disk
 * is asked, the third after links are followed. With /w/l leading to /o/s, "/w/l/../f" thus gives
 * /w/f from the former and /o/f from the latter.
 */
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
#include "common/tools/relative_path.hpp"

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
  std::vector<std::string_view> parts;
  for_each_path_step(text, [&](std::string_view seg) {
    if (seg != "..") {
      parts.push_back(seg);
    } else if (parts.empty()) {
      throw Error("Invalid absolute path");
    } else {
      parts.pop_back();
    }
  });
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
      // For /w/new/f where only /w exists, `missing` holds f, then new; read backwards it rebuilds
      // new/f under the canonical /w.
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
  for_each_path_step(text, [&](std::string_view seg) {
    if (seg == "..") {
      // The parent of "/" is "/" itself, so a surplus ".." stays at the root.
      current = current.parent_path();
      return;
    }
    std::filesystem::path next = current / seg;
    if (existing) {
      char buf[PATH_MAX];
      if (::realpath(next.c_str(), buf) != nullptr) {
        current = buf;
        return;
      }
      // Saved first, since lstat may overwrite errno. ENOENT from realpath while lstat finds the
      // entry means a dangling link, which must not pass for a directory still to be created.
      const int err = errno;
      struct stat st {};
      if (err != ENOENT || ::lstat(next.c_str(), &st) == 0) throw Error(fs::os_error_text(err));
      existing = false;
    }
    current = std::move(next);
  });
  return current;
}

}  // namespace nyx::workspace
