/*
 * Turns a line offset and limit into a numbered excerpt of one text file plus metadata for
 * fetching the next one. The execute method checks the arguments, caps the limit and gets a line
 * range, either straight from the workspace's text reader or by splitting the whole text itself.
 * Both ways fill the same range structure, so the checks for the end of the file, the listing and
 * the metadata do not depend on the source. Offsets count the lines to skip, while printed numbers
 * start at 1.
 */
#include "core/tools/builtin/read_tool.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/numeric/saturating.hpp"
#include "base/text/char_boundary.hpp"
#include "core/tools/builtin/resolve_tool_path.hpp"
#include "core/tools/builtin/tool_arguments.hpp"
#include "core/workspace/services.hpp"

namespace nyx::tools::builtin {
namespace {

constexpr std::uint64_t kReadMaxLines = 2000;
// Applies to each line as it is printed, not to the file or to the whole reply.
constexpr std::size_t kReadMaxLineBytes = 2000;

// The window of a whole text, split as the text reader splits a file: at
// "\n", one "\r" before it dropped, no empty line after a final "\n".
workspace::WorkspaceTextRange window_of_text(std::string_view text, std::uint64_t offset,
                                             std::uint64_t limit) {
  workspace::WorkspaceTextRange range;
  // A plain sum could wrap for a huge offset and put the end before the start.
  const std::uint64_t end = numeric::saturating_add(offset, limit);
  std::uint64_t index = 0;
  std::size_t pos = 0;
  // Runs to the end of the text even when the window is full, because the total needs every line
  // counted. "a\nb\n" gives two lines: after the second, pos equals the size and the loop stops.
  // An empty text gives none.
  while (pos < text.size()) {
    std::size_t stop = text.find('\n', pos);
    const std::size_t next = stop == std::string_view::npos ? text.size() : stop + 1;
    if (stop == std::string_view::npos) stop = text.size();
    if (index >= offset && index < end) {
      std::string_view line = text.substr(pos, stop - pos);
      // A stop below the size means a line feed was found there; a carriage return at the very end
      // of the text has none after it and stays in the line.
      if (stop < text.size() && line.ends_with('\r')) line.remove_suffix(1);
      range.lines.emplace_back(line);
    }
    ++index;
    pos = next;
  }
  range.total_lines = index;
  // With 5 lines, offset 2 and limit 2 the end is 4: more remains, and the next offset is 4. With
  // offset 3 the end is 5, which reaches the end of the file and leaves no next offset.
  range.eof = end >= index;
  if (offset < index && !range.eof) range.next_offset = end;
  return range;
}

// Members set one by one: a braced list of pairs builds a two-element array
// and a key string per member before the object takes them.
json::Value range_metadata(std::uint64_t offset, std::uint64_t requested, std::uint64_t applied,
                           const workspace::WorkspaceTextRange& range) {
  const auto or_null = [](const std::optional<std::uint64_t>& v) {
    return v ? json::Value(*v) : json::Value();
  };
  json::Value out = json::Value::object();
  out.emplace("offset", offset);
  out.emplace("requested_limit", requested);
  out.emplace("applied_limit", applied);
  out.emplace("returned_lines", range.lines.size());
  out.emplace("next_offset", or_null(range.next_offset));
  out.emplace("eof", range.eof);
  out.emplace("total_lines", or_null(range.total_lines));
  out.emplace("limit_clamped", requested != applied);
  return out;
}

// Each line as "{:>6}\t{}\n", written by hand: a formatting call per line
// was most of a large read's time.
std::string numbered_listing(std::uint64_t offset, const workspace::WorkspaceTextRange& range) {
  constexpr std::size_t kNumberWidth = 6;
  std::size_t size = 0;
  // The 24 spare bytes cover the longest 64-bit number, 20 digits, with the tab and the line
  // break.
  for (const std::string& line : range.lines) size += std::min(line.size(), kReadMaxLineBytes) + 24;
  std::string out;
  out.reserve(size);
  std::uint64_t number = offset;
  for (const std::string& line : range.lines) {
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), ++number).ptr;
    const auto length = static_cast<std::size_t>(written - digits);
    if (length < kNumberWidth) out.append(kNumberWidth - length, ' ');
    out.append(digits, length);
    out += '\t';
    out += text::truncate_to_bytes(line, kReadMaxLineBytes);
    out += '\n';
  }
  if (range.next_offset) {
    fmt::format_to(std::back_inserter(out), "\n... (more lines available; continue with offset={})\n",
                   *range.next_offset);
  }
  return out;
}

}  // namespace

boost::asio::awaitable<ToolOutput> ReadTool::execute(json::Value arguments, ToolContext context) const {
  const auto services = context.workspace_services;
  std::uint64_t offset = 0;
  std::uint64_t requested = kReadMaxLines;
  std::optional<workspace::WorkspacePath> path;
  try {
    const std::string file_path = required_string(arguments, "file_path");
    offset = optional_unsigned(arguments, "offset", 0, "offset must be a non-negative integer").value_or(0);
    // The minimum of 1 rules out an empty window by request, so an empty range at the end of the
    // file can only come from the offset.
    requested =
        optional_unsigned(arguments, "limit", 1, "limit must be a positive integer").value_or(kReadMaxLines);
    path = resolve_tool_path(*services, file_path);
  } catch (const ToolArgumentError& e) {
    co_return ToolOutput::error(e.message());
  }
  const std::uint64_t applied = std::min(requested, kReadMaxLines);

  workspace::WorkspaceTextRange range;
  std::string failure;
  try {
    if (auto reader = services->text_reader) {
      auto read =
          services->run_with_timeout("read_text_range", reader->read_text_range(*path, offset, applied));
      range = co_await std::move(read);
    } else {
      auto fs = services->file_system;
      auto read = services->run_with_timeout("read_text", fs->read_text(*path));
      range = window_of_text(co_await std::move(read), offset, applied);
    }
  } catch (const std::exception& e) {
    failure = fmt::format("Failed to read file {}: {}", services->display_path(*path), e.what());
  }
  // An empty string stands for success; the message built above is never empty.
  if (!failure.empty()) co_return ToolOutput::error(std::move(failure));

  // An offset equal to the length is allowed, so in a file of 5 lines offset 5 gets the
  // end-of-file note below and 6 is an error. An empty file read from 0 also gets the note.
  if (range.lines.empty() && range.eof && range.total_lines && offset > *range.total_lines) {
    co_return ToolOutput::error(
        fmt::format("Offset {} exceeds file length ({} lines)", offset, *range.total_lines));
  }
  json::Value metadata = json::Value::object();
  metadata.emplace("source_anchors", json::Value::array({path->as_str()}));
  metadata.emplace("range", range_metadata(offset, requested, applied, range));
  if (range.lines.empty() && range.eof) {
    co_return ToolOutput::success_with(fmt::format("(end of file: offset {} equals file length)\n", offset))
        .with_metadata(std::move(metadata));
  }
  std::string content = numbered_listing(offset, range);
  // Counts the finished text, with line numbers and any continuation notice, and must be taken
  // before the content is moved out. The end-of-file reply has no such member.
  metadata["range"]["output_bytes"] = content.size();
  co_return ToolOutput::success_with(std::move(content)).with_metadata(std::move(metadata));
}

}  // namespace nyx::tools::builtin
