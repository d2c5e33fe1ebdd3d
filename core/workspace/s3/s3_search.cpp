// Search over object storage: list, filter the keys, and for grep read the
// candidates (a bounded number at once) and match them in memory, with the
// line format and output rules of the local grep.
#include <algorithm>
#include <functional>
#include <string_view>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "async/runtime.hpp"
#include "async/task_set.hpp"
#include "base/log.hpp"
#include "common/tools/relative_path.hpp"
#include "core/workspace/display_escape.hpp"
#include "core/workspace/glob_pattern.hpp"
#include "core/workspace/grep_file.hpp"
#include "core/workspace/s3/s3_backend.hpp"
#include "core/workspace/virtual_path_resolver.hpp"

namespace nyx::workspace::s3 {

namespace {

constexpr std::string_view kS3SearchLogTarget = "nyx_code_core::workspace::s3";

// A pattern that does not compile is rethrown as Error with its label and text, so "[z" given to
// glob reads "Invalid glob pattern '[z': ...".
WildcardMatcher compile_glob(const std::string& pattern, std::string_view what) {
  try {
    return compile_whole_path_glob(pattern);
  } catch (const GlobPatternError& e) {
    throw Error(fmt::format("Invalid {} '{}': {}", what, pattern, e.text()));
  }
}

// Listed keys are relative to dir: under "docs", "a.md" becomes "docs/a.md". Under the root the
// key already is the workspace path, so nothing goes in front.
WorkspacePath path_of(const WorkspacePath& dir, const std::string& rel) {
  return WorkspacePath::from_normalized(dir.is_root() ? rel : dir.as_str() + "/" + rel);
}

void debug(const std::string& message) {
  if (log::enabled(log::Level::Debug)) log::emit(log::Level::Debug, kS3SearchLogTarget, message, {});
}

struct FoundFile {
  WorkspacePath path;
  FileGrepResult result;
};

struct Candidate {
  std::string rel;
  WorkspacePath path;
};

// Reads and searches one candidate; nothing when it cannot be read or has no match.
boost::asio::awaitable<std::optional<FoundFile>> search_object(std::shared_ptr<S3WorkspaceBackend> backend,
                                                               std::shared_ptr<const GrepProgram> program,
                                                               Candidate candidate, std::string list_prefix,
                                                               std::uint64_t context, std::uint64_t budget) {
  std::string text;
  // An object that cannot be read, for instance because it is not valid text, drops out with a
  // debug line; the exception must not end the grep over the others.
  try {
    text = co_await backend->read_text(candidate.path);
  } catch (const std::exception& e) {
    debug(fmt::format("Skipping S3 object {}{}: {}", list_prefix, candidate.rel, e.what()));
    co_return std::nullopt;
  }
  // Matching a large body is long computation: it runs on the blocking pool
  // so the worker stays free for the other reads and the run's tasks.
  auto match = async::spawn_blocking(
      [program, text = std::move(text), name = candidate.path.as_str(), context, budget] {
        // grep_text receives only a pointer to this function, so it is a local that outlives the
        // call.
        const std::function<std::string(const std::string&)> display = [](const std::string& path) {
          return escape_control_chars_for_display(path);
        };
        return grep_text(*program, text, {name, &display, context, budget});
      });
  FileGrepResult r = co_await std::move(match);
  // A result that was cut but has no windows is kept, because the caller still has to mark the
  // outcome truncated for it.
  if (!r.usable || (r.windows.empty() && !r.cut)) co_return std::nullopt;
  co_return FoundFile{std::move(candidate.path), std::move(r)};
}

}  // namespace

boost::asio::awaitable<WorkspaceGlobResult> S3WorkspaceBackend::glob(WorkspaceGlobRequest request) {
  auto self = shared_from_this();
  validate_relative_pattern(request.pattern, "glob pattern");
  // Checked and compiled before the listing, so a bad pattern fails without a request.
  const WildcardMatcher matcher = compile_glob(request.pattern, "glob pattern");
  const bool recursive = request.pattern.find("**") != std::string::npos;
  const WorkspacePath dir = VirtualPathResolver().normalize(request.path);
  auto listing = self->list_recursive_under(dir, self->max_objects_scanned_);
  auto [entries, truncated] = co_await std::move(listing);
  // The result has no field for truncation, so a scan that hit its limit shows only in the debug
  // log.
  if (truncated) {
    debug(fmt::format("S3 glob scan truncated at {} objects under s3://{}/{}", self->max_objects_scanned_,
                      self->bucket_, self->list_prefix_for(dir)));
  }
  WorkspaceGlobResult result;
  for (const auto& [rel, size] : entries) {
    // Without "**" only direct children count: for "*.md" under the root, "docs/a.md" is dropped
    // here because of its slash.
    if (!recursive && rel.find('/') != std::string::npos) continue;
    if (matcher.matches(rel)) result.paths.push_back(path_of(dir, rel));
  }
  std::stable_sort(result.paths.begin(), result.paths.end());
  co_return result;
}

boost::asio::awaitable<WorkspaceGrepOutcome> S3WorkspaceBackend::grep(WorkspaceGrepRequest request) {
  auto self = shared_from_this();
  WorkspaceGrepOutcome out = co_await self->grep_with_sources(std::move(request));
  out.sources.reset();
  co_return out;
}

boost::asio::awaitable<WorkspaceGrepOutcome> S3WorkspaceBackend::grep_with_sources(
    WorkspaceGrepRequest request) {
  auto self = shared_from_this();
  if (request.glob) validate_relative_pattern(*request.glob, "grep glob filter");
  // Compiled once and shared as const by the searches, which may be matching on several threads at
  // once.
  auto program = std::make_shared<const GrepProgram>(request.pattern, request.case_insensitive);
  std::optional<WildcardMatcher> filter;
  bool filter_has_slash = false;
  if (request.glob) {
    filter.emplace(compile_glob(*request.glob, "grep glob filter"));
    filter_has_slash = request.glob->find('/') != std::string::npos;
  }
  const WorkspacePath dir = VirtualPathResolver().normalize(request.path);
  const std::string list_prefix = self->list_prefix_for(dir);
  auto listing = self->list_recursive_under(dir, self->max_objects_scanned_);
  auto [entries, listing_truncated] = co_await std::move(listing);

  std::vector<Candidate> candidates;
  for (auto& [rel, size] : entries) {
    if (filter) {
      // A filter without a slash is matched against the last segment: for "docs/a.md" rfind gives
      // 4 and the name is "a.md". With no slash in the key, npos + 1 wraps to 0 and the whole key
      // is the name.
      const std::string_view name =
          filter_has_slash ? std::string_view(rel) : std::string_view(rel).substr(rel.rfind('/') + 1);
      if (!filter->matches(name)) continue;
    }
    // The size comes from the listing, so an object over the cap is never downloaded. One of
    // exactly the cap's size is still searched.
    if (size > self->max_grep_bytes_per_object_) {
      debug(fmt::format("Skipping S3 object {}{} ({} bytes > grep cap {})", list_prefix, rel, size,
                        self->max_grep_bytes_per_object_));
      continue;
    }
    // Must come before rel is moved into the candidate on the next line.
    WorkspacePath path = path_of(dir, rel);
    candidates.push_back({std::move(rel), std::move(path)});
  }

  // At most search_concurrency reads in flight; results in completion order.
  const auto executor = co_await boost::asio::this_coro::executor;
  // At least 1, since with 0 no read would start and every candidate would be silently ignored.
  const std::size_t width = static_cast<std::size_t>(std::max<std::uint64_t>(self->search_concurrency_, 1));
  std::vector<FoundFile> found;
  {
    async::TaskSet<std::optional<FoundFile>> reads;
    std::size_t next = 0;
    const auto start_next = [&] {
      // Each file gets the whole output budget, because what the files before it will use is
      // unknown until all are sorted. The common limit is applied when the output is put together.
      auto work = search_object(self, program, std::move(candidates[next]), list_prefix,
                                request.context_lines, request.max_output_bytes);
      reads.spawn(executor, std::move(work));
      ++next;
    };
    while (next < candidates.size() && next < width) start_next();
    // Each finished read makes room for one more: with width 3 and 5 candidates, three start at
    // once, the first two to finish start the fourth and fifth, and the loop then drains the rest.
    while (auto done = co_await reads.join_next()) {
      if (auto file = std::move(*done).get()) found.push_back(std::move(*file));
      if (next < candidates.size()) start_next();
    }
  }
  // Completion order changes from run to run; sorting makes the output, and the place where the
  // budget cuts it, independent of it.
  std::stable_sort(found.begin(), found.end(),
                   [](const FoundFile& a, const FoundFile& b) { return a.path < b.path; });

  WorkspaceGrepOutcome out;
  out.sources.emplace();
  std::uint64_t emitted = 0;
  for (auto& f : found) {
    if (out.truncated) break;
    ++out.file_count;
    bool first = true;
    for (auto& w : f.result.windows) {
      // The test is "more than", so a match is still written when the budget is exactly used up:
      // with a limit of 0 the first match goes out and the next is refused. It also keeps the
      // subtraction below from wrapping around.
      if (emitted > request.max_output_bytes) {
        out.truncated = true;
        break;
      }
      // Added only once a window gets past the budget check, so sources names just the files that
      // appear in the output, each once.
      if (first) out.sources->push_back(f.path);
      first = false;
      // A window's context fits what is left of the budget.
      const bool trimmed = fit_window(w, request.max_output_bytes - emitted);
      // Counted after trimming. The window may still carry the total past the limit, which the
      // check above notices at the next window.
      emitted += w.text.size();
      out.output += w.text;
      ++out.match_count;
      if (trimmed) {
        out.truncated = true;
        break;
      }
    }
    // The file's own search stopped early, so matches may be missing even though all its windows
    // were written.
    if (f.result.cut) out.truncated = true;
  }
  if (listing_truncated) out.truncated = true;
  co_return out;
}

}  // namespace nyx::workspace::s3
