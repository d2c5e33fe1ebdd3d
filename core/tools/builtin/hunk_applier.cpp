/*
 * Applies parsed hunks to a text held in memory. TextDocument::analyse splits the text into views
 * and settles its line ending; apply_hunks then walks the source with a cursor, copying untouched
 * lines, checking context and removed lines and collecting the result as views. The lines are
 * joined into a new string only at the end, so a mismatch throws and leaves no partly patched
 * text. The views point into the input text and the hunks' own lines, so both must live until the
 * join.
 */
#include "core/tools/builtin/hunk_applier.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/debug/quote.hpp"

namespace nyx::tools::builtin {
namespace {

// Where a side of a hunk begins, as a zero-based line index: a count of 0
// means "after line start" (so start itself), otherwise start - 1.
std::uint64_t side_index(std::uint64_t start, std::uint64_t count) {
  if (count == 0) return start;
  // A start of 0 with lines to cover is taken as index 0, because subtracting 1 would wrap around.
  return start == 0 ? 0 : start - 1;
}

std::string join_lines(std::span<const std::string_view> lines, std::string_view ending, bool final_newline) {
  std::size_t size = 0;
  for (auto line : lines) size += line.size() + ending.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Endings go between lines only, so the last line break depends on `final_newline` alone.
    if (i > 0) out += ending;
    out += lines[i];
  }
  if (final_newline) out += ending;
  return out;
}

}  // namespace

TextDocument TextDocument::analyse(std::string_view text) {
  TextDocument doc;
  // Leaves no lines and no final newline, and keeps text.back() below from being called on an
  // empty view.
  if (text.empty()) return doc;
  bool crlf = false;
  bool bare_lf = false;
  // Most texts have no carriage return at all: one scan for it settles them.
  const bool cr = text.find('\r') != std::string_view::npos;
  for (std::size_t i = cr ? text.find('\n') : std::string_view::npos; i != std::string_view::npos;
       i = text.find('\n', i + 1)) {
    (i > 0 && text[i - 1] == '\r' ? crlf : bare_lf) = true;
    if (crlf && bare_lf) break;
  }
  if (crlf && bare_lf)
    throw PatchApplyError("Cannot safely patch a file with mixed LF and CRLF line endings");
  // Also reached when an LF text has a stray "\r" inside a line, since no "\r\n" was seen.
  if (cr && !crlf) throw PatchApplyError("Cannot safely patch a file with unsupported CR-only line endings");
  if (crlf) doc.line_ending = "\r\n";
  doc.has_final_newline = text.back() == '\n';
  // The number of "\n" plus one is an upper bound, reached when the last line has no terminator.
  doc.lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t start = 0;
  // "a\nb\n" gives two lines and no empty third; its last break is kept in has_final_newline.
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(start, end - start);
    // Only the carriage return of a line ending goes: a lone one at the very end stays.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    doc.lines.push_back(line);
    start = end + 1;
  }
  return doc;
}

void require_exact_line(std::span<const std::string_view> lines, std::size_t index, std::string_view expected,
                        std::string_view kind) {
  // `index` counts from zero, while the messages count lines from one.
  if (index >= lines.size()) {
    throw PatchApplyError(fmt::format("Hunk {} expected line {} to be {}, but the file ended", kind,
                                      index + 1, debug::quote(expected)));
  }
  if (lines[index] != expected) {
    throw PatchApplyError(fmt::format("Hunk {} mismatch at line {}: expected {}, found {}", kind, index + 1,
                                      debug::quote(expected), debug::quote(lines[index])));
  }
}

std::string apply_hunks(std::string_view text, std::span<const Hunk> hunks) {
  const TextDocument doc = TextDocument::analyse(text);
  const std::span<const std::string_view> source(doc.lines);
  std::vector<std::string_view> out;
  out.reserve(source.size());
  bool final_newline = doc.has_final_newline;
  std::size_t cursor = 0;
  for (const Hunk& hunk : hunks) {
    const std::uint64_t at = side_index(hunk.old_start, hunk.old_count);
    // An index before the cursor means overlapping or unordered hunks. One equal to the source
    // size is allowed, so that lines can be appended at the end.
    if (at < cursor || at > source.size()) {
      throw PatchApplyError(
          fmt::format("Hunk old range starts outside the remaining source at line {}", hunk.old_start));
    }
    out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(cursor),
               source.begin() + static_cast<std::ptrdiff_t>(at));
    if (out.size() != side_index(hunk.new_start, hunk.new_count)) {
      throw PatchApplyError(fmt::format("Hunk new range starts at line {}, but prior hunks produce line {}",
                                        hunk.new_start, out.size() + 1));
    }
    std::size_t pos = at;
    // Context and removal consume source lines, context and addition produce output lines; `pos`
    // moves only for the first two.
    for (const HunkOperation& op : hunk.operations) {
      switch (op.kind) {
        case HunkOperation::Kind::Context:
          require_exact_line(source, pos++, op.text, "context");
          out.push_back(op.text);
          break;
        case HunkOperation::Kind::Removal: require_exact_line(source, pos++, op.text, "removal"); break;
        case HunkOperation::Kind::Addition: out.push_back(op.text); break;
      }
    }
    // Only a hunk that reaches the end of the source speaks for its last line break.
    if (pos == source.size()) {
      if (hunk.old_lacks_final_newline && doc.has_final_newline) {
        throw PatchApplyError("Patch claims the source has no final newline, but the file does");
      }
      // The new side's marker always removes the last break. Without it, a marker on the old side
      // alone means the patch adds the break, and with no marker the text keeps what it had.
      final_newline = !hunk.new_lacks_final_newline && (hunk.old_lacks_final_newline || final_newline);
    }
    cursor = pos;
  }
  // Lines after the last hunk are copied unchanged; with no hunks that is the whole text.
  out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(cursor), source.end());
  // No lines left is an empty file, never one made of a lone line break.
  if (out.empty()) return {};
  return join_lines(out, doc.line_ending, final_newline);
}

}  // namespace nyx::tools::builtin
