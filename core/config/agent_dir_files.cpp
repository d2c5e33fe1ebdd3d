/*
 * Finds, reads and splits the Markdown files that the schedule and tool loaders work on. A loader
 * lists a folder with md_files, reads a file with read_agent_dir_file, splits its text, and falls
 * back on the file name when the front matter gives none. Nothing is kept between calls. Splitting
 * reports a missing block in its result, while listing and reading throw.
 */
#include "core/config/agent_dir_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include "base/error.hpp"
#include "base/fs/os_error.hpp"
#include "base/fs/read_file.hpp"
#include "base/text/lossy_decode.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"
#include "core/error/code_error.hpp"

namespace nyx::config {
namespace {

namespace stdfs = std::filesystem;

// Where the last extension of a file name starts (its point), or npos when
// it has none. A name's leading point does not start an extension.
std::size_t extension_point(std::string_view name) {
  // "..md" has its last point at 1, so its extension is "md"; ".md" has it at 0 and gets none.
  const std::size_t dot = name.rfind('.');
  return (dot == std::string_view::npos || dot == 0 || name == "..") ? std::string_view::npos : dot;
}

std::string_view drop_line_breaks(std::string_view s) {
  const std::size_t n = s.find_first_not_of("\r\n");
  return n == std::string_view::npos ? std::string_view() : s.substr(n);
}

// The bare number is an operating system error only in these two categories; a code of another
// category describes itself.
std::string error_text(const std::error_code& ec) {
  return ec.category() == std::system_category() || ec.category() == std::generic_category()
             ? fs::os_error_text(ec.value())
             : ec.message();
}

}  // namespace

std::vector<stdfs::path> md_files(const stdfs::path& folder) {
  std::error_code ec;
  // With ec passed in, a failed status query gives false instead of throwing, so it too ends in an
  // empty list.
  if (!stdfs::is_directory(folder, ec)) return {};
  stdfs::directory_iterator it(folder, ec);
  if (ec) throw error::CodeError::context(fmt::format("read {}: {}", display_path(folder), error_text(ec)));

  std::vector<std::string> names;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().native();
    const std::size_t dot = extension_point(name);
    if (dot != std::string::npos && std::string_view(name).substr(dot + 1) == "md")
      names.push_back(std::move(name));
  }
  // std::string compares bytes as unsigned char.
  std::sort(names.begin(), names.end());
  std::vector<stdfs::path> files;
  files.reserve(names.size());
  for (const auto& name : names) files.push_back(folder / name);
  return files;
}

FrontMatterSplit split_frontmatter(std::string_view text) {
  const std::string_view t = text::trim_start(text);
  if (!t.starts_with("---")) return {std::nullopt, std::string(text)};
  // Also takes the line feed that a closing mark would need: "---\n---\nbody" leaves "---\nbody",
  // which counts as having no front matter.
  const std::string_view r = drop_line_breaks(t.substr(3));
  // The order of the marks outranks their position: in "a\n---\r\nb\n---\nc" the first mark
  // matches after b, past the earlier CRLF one.
  for (std::string_view closing : {"\n---\n", "\n---\r\n", "\n---"}) {
    const std::size_t at = r.find(closing);
    if (at == std::string_view::npos) continue;
    // In CRLF text the front matter keeps the "\r" that stands before the closing line feed.
    return {std::string(r.substr(0, at)), std::string(drop_line_breaks(r.substr(at + closing.size())))};
  }
  return {std::nullopt, std::string(text)};
}

std::string display_path(const stdfs::path& path) { return text::from_utf8_lossy(path.native()); }

std::string read_agent_dir_file(const stdfs::path& file) {
  try {
    return fs::read_text_file(file);
  } catch (const Error& e) {
    // The reader's chain is "Failed to read {path}" then the system's text.
    throw error::CodeError::context(fmt::format("read {}: {}", display_path(file), e.chain().back()));
  }
}

std::string name_from_front_or_file(const std::optional<std::string>& front_name, const stdfs::path& file) {
  if (front_name) return *front_name;
  const std::string name = file.filename().native();
  const std::size_t dot = extension_point(name);
  // Cuts at the last point alone, so "a.b.md" gives "a.b".
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  return text::is_valid_utf8(stem) ? stem : std::string("unnamed");
}

}  // namespace nyx::config
