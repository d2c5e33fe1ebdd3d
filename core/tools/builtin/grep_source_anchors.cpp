/*
 * Works out which files a finished grep really matched. A source list from the backend is
 * normalised, stripped of duplicates and capped. Without one, the output text is parsed into path
 * and line guesses, which are normalised, held against the request's scope and glob and grouped by
 * path. Each grouped file is then read again, and the compiled pattern must match one of its named
 * lines. Parsing may guess too many paths, because a path can itself contain colons and digits;
 * the later steps weed the wrong ones out.
 */
#include "core/tools/builtin/grep_source_anchors.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <optional>
#include <set>

#include "async/own_cancellation.hpp"
#include "base/text/utf8.hpp"
#include "core/workspace/glob_pattern.hpp"
#include "core/workspace/grep_file.hpp"
#include "core/workspace/services.hpp"

namespace nyx::tools::builtin {
namespace {

namespace asio = boost::asio;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Tests decoded code points, not bytes, so U+0085 written as the two bytes C2 85 is caught, while
// a continuation byte inside an ordinary letter is not mistaken for a control.
bool has_control_character(std::string_view path) {
  for (char32_t c : text::chars(path)) {
    if (c < 32 || (c >= 127 && c <= 159)) return true;
  }
  return false;
}

// Lines split at "\n", a "\r" before it dropped; `visit` returns false to stop.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
  // Text ending in "\n" yields no extra empty line, because the loop stops once `start` reaches
  // the size: "a\n\n" gives "a" and "".
  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(start, end - start);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!visit(line)) return;
    start = end + 1;
  }
}

// The normalised form of `path` when it resolves and is not the root.
std::optional<std::string> anchor_path(const workspace::WorkspaceServices& services, std::string_view path) {
  // A path that does not normalise is reported by an exception; turning it into nullopt lets the
  // caller skip one path and carry on with the others.
  try {
    auto normalized = services.path_resolver->normalize(path);
    if (normalized.is_root()) return std::nullopt;
    return normalized.as_str();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct CandidateGroup {
  std::string path;
  std::vector<std::uint64_t> lines;
};

// Whether one of `lines` (1-based) of `text` holds a match.
bool any_line_matches(std::string_view text, const std::vector<std::uint64_t>& lines,
                      const workspace::GrepProgram& program) {
  std::vector<std::string_view> all;
  for_each_line(text, [&](std::string_view line) {
    all.push_back(line);
    return true;
  });
  // The parser drops line number 0, so n - 1 cannot wrap. A number past the end is skipped, as
  // when the file has become shorter since the search.
  for (std::uint64_t n : lines) {
    if (n <= all.size() && program.matches_line(all[n - 1])) return true;
  }
  return false;
}

}  // namespace

// Strips the base, then picks what the glob sees. For base "src" and path "src/sub/a.txt" the
// remainder is "sub/a.txt": a glob without "/" is tried on "a.txt", one with "/" on the whole
// remainder.
bool path_matches_grep_request(std::string_view path, const workspace::WorkspaceGrepRequest& request) {
  const std::string_view base = request.path;
  std::string_view relative;
  if (base == ".") {
    relative = path;
  } else if (path == base) {
    // A base that names the file itself leaves no remainder, so the file name stands in for it.
    const auto slash = path.rfind('/');
    relative = slash == std::string_view::npos ? path : path.substr(slash + 1);
  } else if (path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/') {
    // The "/" required right after the base keeps "srcx/a.txt" out of base "src".
    relative = path.substr(base.size() + 1);
  } else {
    return false;
  }
  if (!request.glob) return true;
  const std::string& glob = *request.glob;
  std::string_view subject = relative;
  if (glob.find('/') == std::string::npos) {
    const auto slash = relative.rfind('/');
    if (slash != std::string_view::npos) subject = relative.substr(slash + 1);
  }
  try {
    return workspace::compile_whole_path_glob(glob).matches(subject);
  } catch (const workspace::GlobPatternError&) {
    // A glob that does not compile matches nothing instead of raising an error.
    return false;
  }
}

std::vector<GrepLineCandidate> parse_grep_line_candidates(std::string_view output) {
  std::vector<GrepLineCandidate> out;
  // One budget for the whole output, not one per line.
  std::size_t colons_left = kMaxGrepAnchorColons;
  for_each_line(output, [&](std::string_view line) {
    if (!line.starts_with('>')) return true;
    const std::string_view rest = line.substr(1);
    // Each colon is tried as the end of the path: ">a:1:b:2: text" gives ("a", 1) and then
    // ("a:1:b", 2).
    for (auto colon = rest.find(':'); colon != std::string_view::npos; colon = rest.find(':', colon + 1)) {
      // Stops the whole parse; the candidates found so far are kept.
      if (colons_left == 0) return false;
      --colons_left;
      std::size_t end = colon + 1;
      while (end < rest.size() && is_ascii_digit(rest[end])) ++end;
      // Rejects an empty path, a colon without digits after it and digits not closed by a colon.
      // The bounds test must come before rest[end] is read.
      if (colon == 0 || end == colon + 1 || end >= rest.size() || rest[end] != ':') continue;
      const std::string_view path = rest.substr(0, colon);
      std::uint64_t number = 0;
      const auto [ptr, ec] = std::from_chars(rest.data() + colon + 1, rest.data() + end, number);
      if (ec != std::errc() || number == 0 || has_control_character(path)) continue;
      out.push_back({std::string(path), number});
    }
    return true;
  });
  return out;
}

// Parameters are taken by value so that the coroutine frame owns them while a file read is
// suspended.
asio::awaitable<std::vector<std::string>> grep_source_anchors(
    std::shared_ptr<const workspace::WorkspaceServices> services, workspace::WorkspaceGrepRequest request,
    workspace::WorkspaceGrepOutcome outcome, std::shared_ptr<const workspace::GrepProgram> program) {
  std::vector<std::string> anchors;
  std::set<std::string> taken;
  // The set refuses repeats while the vector keeps the order of first appearance.
  const auto take = [&](std::string path) {
    if (taken.insert(path).second) anchors.push_back(std::move(path));
  };

  // A list that is present but empty is still the final answer; the output is not parsed then.
  if (outcome.sources) {
    for (const auto& source : *outcome.sources) {
      if (anchors.size() >= kMaxGrepSourceAnchors) break;
      if (auto path = anchor_path(*services, source.as_str())) take(std::move(*path));
    }
    co_return anchors;
  }

  // No list from the backend: group the output's candidates by path, in order
  // of first appearance, and confirm each path against the file as it is now.
  std::vector<CandidateGroup> groups;
  for (auto& candidate : parse_grep_line_candidates(outcome.output)) {
    auto path = anchor_path(*services, candidate.path);
    if (!path || !path_matches_grep_request(*path, request)) continue;
    // A linear search is enough: each candidate uses up a colon, so there are at most 256 of them.
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.path == *path; });
    if (group == groups.end()) {
      groups.push_back({std::move(*path), {candidate.line}});
    } else {
      group->lines.push_back(candidate.line);
    }
  }
  for (const auto& group : groups) {
    if (anchors.size() >= kMaxGrepSourceAnchors) break;
    if (taken.contains(group.path)) continue;
    std::optional<std::string> text;
    try {
      auto read = services->run_with_timeout(
          "grep source verification",
          services->file_system->read_text(workspace::WorkspacePath::from_normalized(group.path)));
      text.emplace(co_await std::move(read));
    } catch (const std::exception&) {
    }
    // co_await is not allowed in a catch handler, so an empty `text` carries the failed read out
    // to here.
    if (!text) {
      co_await async::throw_if_cancelled();  // a stopped search is not an unreadable file
      continue;                              // gone or unreadable: not an anchor
    }
    if (any_line_matches(*text, group.lines, *program)) take(group.path);
  }
  co_return anchors;
}

}  // namespace nyx::tools::builtin
