#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/workspace/search.hpp"

namespace nyx::workspace {
class GrepProgram;
class WorkspaceServices;
}  // namespace nyx::workspace

// The files a grep really found matches in ("source anchors"), from which
// delegation gathers a child run's sources: the backend's own list when it
// gives one, else the paths of the output's match lines, each confirmed by
// re-reading its lines. Bounded: at most kMaxGrepSourceAnchors anchors and
// kMaxGrepAnchorColons colons looked at while parsing.
namespace nyx::tools::builtin {

inline constexpr std::size_t kMaxGrepSourceAnchors = 64;
inline constexpr std::size_t kMaxGrepAnchorColons = 256;

// The path lies in the request's search scope and passes its file filter
// (matched against the path's last component unless the filter has a "/").
bool path_matches_grep_request(std::string_view path, const workspace::WorkspaceGrepRequest& request);

// A candidate of the output: a match line's path and line number.
struct GrepLineCandidate {
  std::string path;
  std::uint64_t line = 0;
};

// The (path, line) candidates of ">" lines, as written: every colon that is
// followed by digits and another colon ends a candidate path. Lines with
// control characters in the path, and line numbers 0 or past 64 bits, are
// left out.
std::vector<GrepLineCandidate> parse_grep_line_candidates(std::string_view output);

// The anchors of one search, workspace-relative path texts in the order found.
// `program` is the compiled pattern of the search. Never throws for a path
// that does not resolve or a file that cannot be read: that candidate is
// dropped.
boost::asio::awaitable<std::vector<std::string>> grep_source_anchors(
    std::shared_ptr<const workspace::WorkspaceServices> services, workspace::WorkspaceGrepRequest request,
    workspace::WorkspaceGrepOutcome outcome, std::shared_ptr<const workspace::GrepProgram> program);

}  // namespace nyx::tools::builtin
