#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The Markdown files of an agent directory's "tools" and "schedules" folders:
// listing, front matter, and the helpers both loaders share. Failures are
// error::CodeError of kind Context.
namespace nyx::config {

// The entries of `folder` whose extension (after the last point, a leading
// point not counting) is exactly "md", sorted by file name bytes. Entries are
// not checked for being files. A missing folder, or a plain file of that
// name, gives an empty list; a folder that cannot be listed fails with
// "read {folder}: {os error}".
std::vector<std::filesystem::path> md_files(const std::filesystem::path& folder);

struct FrontMatterSplit {
  std::optional<std::string> front_matter;  // absent: no closed front matter block
  std::string body;                         // the whole text when there is none
};

// Splits "---" front matter from the body. Leading white space is skipped;
// the opening hyphens need no line break after them; the block ends at the
// first "\n---\n", else "\n---\r\n", else "\n---". Line breaks after the
// opening and the closing hyphens are dropped. Never fails.
FrontMatterSplit split_frontmatter(std::string_view text);

// How messages name a path: its text with invalid UTF-8 replaced.
std::string display_path(const std::filesystem::path& path);

// The file as UTF-8 text, or "read {file}: {os error}".
std::string read_agent_dir_file(const std::filesystem::path& file);

// The name of a script tool or schedule: the front matter's `name` exactly as
// written (even empty); without it the file name less its last extension,
// when that is valid UTF-8; else "unnamed".
std::string name_from_front_or_file(const std::optional<std::string>& front_name,
                                    const std::filesystem::path& file);

}  // namespace nyx::config
