/*
 * Turns diff text into hunks whose lines are views into that text. parse_unified_diff splits the
 * input into lines, skips to the first "@@" and then alternates between reading a header and
 * collecting its body up to the next "@@" or the end. Each hunk is checked against its header's
 * counts before it is stored. The first problem throws DiffParseError, so a caller never gets a
 * partial list.
 */
#include "core/tools/builtin/unified_diff.hpp"

#include <fmt/format.h>

#include "base/debug/quote.hpp"
#include "base/text/parse_decimal.hpp"
#include "base/text/trim.hpp"
#include "base/text/words.hpp"

namespace nyx::tools::builtin {
namespace {

constexpr std::string_view kNoNewlineMarker = "\\ No newline at end of file";

// A context line counts on both sides, a removal only on the old and an addition only on the new.
// The body " a", "-b", "+c", "+d" therefore needs old=2 and new=3 in its header.
void check_counts(const Hunk& hunk, std::string_view header) {
  std::uint64_t old_lines = 0;
  std::uint64_t new_lines = 0;
  for (const auto& op : hunk.operations) {
    if (op.kind != HunkOperation::Kind::Addition) ++old_lines;
    if (op.kind != HunkOperation::Kind::Removal) ++new_lines;
  }
  if (old_lines != hunk.old_count || new_lines != hunk.new_count) {
    throw DiffParseError(fmt::format(
        "Hunk count mismatch in {}: header declares old={}, new={}, but body contains old={}, new={}",
        debug::quote(header), hunk.old_count, hunk.new_count, old_lines, new_lines));
  }
}

// Expects a header that starts with "@@", which the caller has checked. For "@@ -3,4 +3,5 @@ name"
// the text between the markers splits into "-3,4" and "+3,5"; whatever follows the second "@@" is
// ignored.
Hunk parse_header(std::string_view header) {
  const std::string_view rest = header.substr(2);
  const auto close = rest.find("@@");
  if (close == std::string_view::npos) throw DiffParseError(fmt::format("Invalid hunk header: {}", header));
  const auto parts = text::split_white_space(text::trim(rest.substr(0, close)));
  if (parts.size() < 2) throw DiffParseError(fmt::format("Invalid hunk header: {}", header));
  Hunk hunk;
  std::tie(hunk.old_start, hunk.old_count) = parse_hunk_range(parts[0], '-', header);
  std::tie(hunk.new_start, hunk.new_count) = parse_hunk_range(parts[1], '+', header);
  return hunk;
}

}  // namespace

// "a\r\nb\n" gives "a", "b" and "", and an empty diff gives one empty piece, so the result is
// never empty.
std::vector<std::string_view> split_diff_lines(std::string_view diff) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto lf = diff.find('\n', start);
    std::string_view piece =
        diff.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    lines.push_back(piece);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

std::pair<std::uint64_t, std::uint64_t> parse_hunk_range(std::string_view range, char sign,
                                                         std::string_view header) {
  if (!range.starts_with(sign)) {
    throw DiffParseError(fmt::format("Invalid range in hunk header: {}", header));
  }
  range.remove_prefix(1);
  const auto comma = range.find(',');
  // Without a comma, substr(0, npos) takes the whole rest: "+7" gives start 7 and count 1.
  const auto start = text::parse_decimal_u64(range.substr(0, comma));
  if (!start) throw DiffParseError(fmt::format("Invalid range start in hunk header: {}", header));
  if (comma == std::string_view::npos) return {*start, 1};
  const auto count = text::parse_decimal_u64(range.substr(comma + 1));
  if (!count) throw DiffParseError(fmt::format("Invalid range count in hunk header: {}", header));
  return {*start, *count};
}

std::vector<Hunk> parse_unified_diff(std::string_view diff) {
  const auto lines = split_diff_lines(diff);
  std::vector<Hunk> hunks;
  std::size_t i = 0;
  while (i < lines.size() && !lines[i].starts_with("@@")) ++i;  // preamble
  while (i < lines.size()) {
    const std::string_view header = lines[i++];
    Hunk hunk = parse_header(header);
    // Body lines carry a prefix of space, '-' or '+', so file content that itself begins with "@@"
    // cannot be taken for a header.
    for (; i < lines.size() && !lines[i].starts_with("@@"); ++i) {
      const std::string_view line = lines[i];
      // Must come before the prefix switch, which would refuse the backslash.
      if (line == kNoNewlineMarker) {
        if (hunk.operations.empty()) {
          throw DiffParseError(
              fmt::format("No-newline marker has no preceding hunk line at diff line {}", i + 1));
        }
        // The marker speaks of the line just before it; after a context line, which both sides
        // share, it sets both flags.
        const auto before = hunk.operations.back().kind;
        if (before != HunkOperation::Kind::Addition) hunk.old_lacks_final_newline = true;
        if (before != HunkOperation::Kind::Removal) hunk.new_lacks_final_newline = true;
        continue;
      }
      // Only the very last piece may be empty. An empty line further up has lost its prefix and is
      // refused below.
      if (line.empty() && i + 1 == lines.size()) {  // the diff's own final line feed
        ++i;
        break;
      }
      HunkOperation op;
      // front() on an empty view is undefined, so an empty line is mapped to a character that
      // lands in the default case.
      switch (line.empty() ? '\0' : line.front()) {
        case ' ': op.kind = HunkOperation::Kind::Context; break;
        case '-': op.kind = HunkOperation::Kind::Removal; break;
        case '+': op.kind = HunkOperation::Kind::Addition; break;
        default:
          throw DiffParseError(
              fmt::format("Invalid hunk line prefix at diff line {}: {}", i + 1, debug::quote(line)));
      }
      op.text = line.substr(1);
      hunk.operations.push_back(op);
    }
    check_counts(hunk, header);
    hunks.push_back(std::move(hunk));
  }
  if (hunks.empty()) throw DiffParseError("No @@ hunk headers found in diff");
  return hunks;
}

}  // namespace nyx::tools::builtin
