/*
 * Turns the text output of git commands into records. Each parser walks the views from
 * output_lines(), cuts a line into fields and copies them into strings, so the records do not
 * depend on the input text. Lines with too few fields are skipped without an error. Worktrees
 * differ in that one record spans several lines and is collected in a running value.
 */
#include "core/git/git_output_parsers.hpp"

#include <charconv>

#include "base/text/trim.hpp"

namespace nyx::git {

namespace {

// Splits at the first `max - 1` separators; the last part keeps the rest.
std::vector<std::string_view> split_n(std::string_view s, char sep, std::size_t max) {
  std::vector<std::string_view> parts;
  // With max 4 at most three cuts are made: "a|b|c|d|e" gives "a", "b", "c" and "d|e". Too few
  // separators end the loop early, and the short result is how callers recognise a line to skip.
  while (parts.size() + 1 < max) {
    const std::size_t at = s.find(sep);
    if (at == std::string_view::npos) break;
    parts.push_back(s.substr(0, at));
    s.remove_prefix(at + 1);
  }
  parts.push_back(s);
  return parts;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// The views point into the caller's text, which must outlive them. Empty lines in the middle are
// kept: "a\n\nb" gives "a", "" and "b".
std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    // Without a line feed nl is npos, and substr then takes all that is left.
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<CommitInfo> parse_log(std::string_view text) {
  std::vector<CommitInfo> out;
  for (std::string_view line : output_lines(text)) {
    auto parts = split_n(line, '|', 4);
    if (parts.size() < 4) continue;
    out.push_back(
        {std::string(parts[0]), std::string(parts[1]), std::string(parts[2]), std::string(parts[3])});
  }
  return out;
}

std::vector<BranchInfo> parse_branches(std::string_view text) {
  std::vector<BranchInfo> out;
  for (std::string_view line : output_lines(text)) {
    std::string_view t = text::trim(line);
    if (t.empty()) continue;
    BranchInfo b;
    // Read before the loop below strips the marker.
    b.is_current = t.starts_with('*');
    while (!t.empty() && (t.front() == '*' || t.front() == ' ')) t.remove_prefix(1);
    b.name = std::string(t);
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<StashInfo> parse_stashes(std::string_view text) {
  std::vector<StashInfo> out;
  for (std::string_view line : output_lines(text)) {
    auto parts = split_n(line, '|', 3);
    if (parts.size() < 3) continue;
    StashInfo s;
    const std::string_view sel = parts[1];
    const std::size_t open = sel.find('{');
    const std::size_t close = sel.rfind('}');
    // The last condition asks for at least one character between the braces. In "stash@{2}" they
    // stand at 6 and 8, and 8 > 7 holds; in "stash@{}" they stand at 6 and 7, so the index stays
    // 0.
    if (open != std::string_view::npos && close != std::string_view::npos && close > open + 1) {
      const std::string_view digits = sel.substr(open + 1, close - open - 1);
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      // The number counts only if it fills the braces: "2x" stops early and an overflowing value
      // sets ec. Either way the stash is kept with index 0.
      if (ec == std::errc() && end == digits.data() + digits.size()) s.index = n;
    }
    s.message = std::string(parts[2]);
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<WorktreeInfo> parse_worktrees(std::string_view text) {
  std::vector<WorktreeInfo> out;
  WorktreeInfo cur;
  for (std::string_view line : output_lines(text)) {
    if (line.size() > 8 && line.starts_with("worktree ")) {
      // A new "worktree " line closes the record before it. The path is empty only while no
      // worktree has been seen, so nothing is stored then.
      if (!cur.path.empty()) out.push_back(cur);
      cur = WorktreeInfo{std::string(line.substr(9)), "", false, false};
    } else if (line.size() >= 18 && line.starts_with("branch refs/heads/")) {
      // The prefix is 18 characters long, so "branch refs/heads/feat/x" leaves "feat/x".
      cur.branch = std::string(line.substr(18));
    } else if (line == "bare") {
      cur.bare = true;
    } else if (line == "detached") {
      cur.detached = true;
    }
  }
  // No further "worktree " line follows the last record, so it is stored here.
  if (!cur.path.empty()) out.push_back(cur);
  return out;
}

std::vector<RemoteInfo> parse_remotes(std::string_view text) {
  std::vector<RemoteInfo> out;
  for (std::string_view line : output_lines(text)) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && is_blank(line[i])) ++i;
      const std::size_t start = i;
      while (i < line.size() && !is_blank(line[i])) ++i;
      // Blanks at the end of a line leave start equal to i, and no empty field is added.
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    if (fields.size() < 2) continue;
    std::string_view dir = fields.size() > 2 ? fields[2] : std::string_view();
    while (dir.starts_with('(')) dir.remove_prefix(1);
    while (dir.ends_with(')')) dir.remove_suffix(1);
    out.push_back({std::string(fields[0]), std::string(fields[1]), std::string(dir)});
  }
  return out;
}

}  // namespace nyx::git
