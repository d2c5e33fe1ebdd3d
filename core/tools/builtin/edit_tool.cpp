/*
 * Replaces one piece of text in a workspace file and writes the whole result back. The edit runs
 * in a fixed order: check the arguments, read the file with its version, count the matches, build
 * the new text in memory, then write. The count decides whether the edit may go ahead, so the
 * counting and replacing helpers must agree on what a match is. Failures caught on the way become
 * error outputs, and a successful output carries the full text before and after.
 */
#include "core/tools/builtin/edit_tool.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "core/tools/builtin/resolve_tool_path.hpp"
#include "core/tools/builtin/tool_arguments.hpp"
#include "core/tools/builtin/workspace_failure.hpp"
#include "core/workspace/services.hpp"

namespace nyx::tools::builtin {

// Counts matches left to right without overlap, so "aa" occurs twice in "aaaa". An empty needle
// matches before each character and once at the end: "ab" gives 3 and empty text gives 1. Stepping
// by next_char keeps multi-byte characters whole.
std::uint64_t count_occurrences(std::string_view text, std::string_view needle) {
  std::uint64_t count = 0;
  if (needle.empty()) {
    for (std::size_t pos = 0; pos < text.size(); ++count) text::next_char(text, pos);
    return count + 1;
  }
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
       pos = text.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

// Must visit the same matches as count_occurrences. With an empty needle, "ab" and replacement "-"
// give "-a-b-" when `all` is set, and "-ab" otherwise.
std::string replace_occurrences(std::string_view text, std::string_view needle, std::string_view replacement,
                                bool all) {
  std::string out;
  if (needle.empty()) {
    out.append(replacement);
    if (!all) return out.append(text);
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t start = pos;
      text::next_char(text, pos);
      out.append(text.substr(start, pos - start)).append(replacement);
    }
    return out;
  }
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, from)) {
    out.append(text.substr(from, pos - from)).append(replacement);
    // The search resumes in the original text, past the match, so inserted text is never searched
    // again and replacing "a" with "aa" still ends.
    from = pos + needle.size();
    if (!all) break;
  }
  // Copies what follows the last match; with no match `from` is still 0 and the text comes back
  // unchanged.
  return out.append(text.substr(from));
}

boost::asio::awaitable<ToolOutput> EditTool::execute(json::Value arguments, ToolContext context) const {
  const auto services = context.workspace_services;
  std::string file_path, old_string, new_string;
  std::optional<workspace::WorkspacePath> path;
  try {
    file_path = required_string(arguments, "file_path");
    old_string = required_string(arguments, "old_string");
    new_string = required_string(arguments, "new_string");
    path = resolve_tool_path(*services, file_path);
  } catch (const ToolArgumentError& e) {
    co_return ToolOutput::error(e.message());
  }
  const bool replace_all = is_true(arguments, "replace_all");
  const std::string display = services->display_path(*path);

  std::string before;
  std::optional<std::string> version;
  std::string failure;
  try {
    auto read = services->read_for_edit(*path);
    // The version belongs to exactly this text and is later handed to the write along with the
    // edit made from it.
    std::tie(before, version) = co_await std::move(read);
  } catch (const std::exception& e) {
    failure = fmt::format("Failed to read file {}: {}", display, e.what());
  }
  if (!failure.empty()) co_return ToolOutput::error(std::move(failure));

  const std::uint64_t count = count_occurrences(before, old_string);
  if (count == 0) co_return ToolOutput::error(fmt::format("old_string not found in {}", display));
  // An ambiguous match stops here, before anything is written.
  if (count > 1 && !replace_all) {
    co_return ToolOutput::error(fmt::format(
        "old_string found {} times in {}. Use replace_all=true to replace all occurrences, or provide "
        "a more specific string.",
        count, display));
  }
  std::string after = replace_occurrences(before, old_string, new_string, replace_all);

  std::optional<ToolOutput> write_failed;
  try {
    // The metadata keeps the texts, so the write gets a copy.
    auto write = services->write_for_edit(*path, after, std::move(version));
    co_await std::move(write);
  } catch (const std::exception& e) {
    write_failed = failed_rewrite_output(e, display, "edit", "Failed to write file");
  }
  if (write_failed) co_return std::move(*write_failed);
  json::Value metadata = {
      {"file_path", std::move(file_path)}, {"before", std::move(before)}, {"after", std::move(after)}};
  co_return ToolOutput::success_with(
      fmt::format("Replaced {} occurrence(s) in {}", replace_all ? count : 1, display))
      .with_metadata(std::move(metadata));
}

}  // namespace nyx::tools::builtin
