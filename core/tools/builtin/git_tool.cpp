/*
 * Runs one git command on the workspace's git services and renders the result as plain text with
 * metadata. The arguments are first parsed into a GitRequest, so that bad input is refused before
 * a backend is called. Then run_request checks the needed capability and the repository and
 * dispatches on the command; listings go through the page that parsing prepared. Errors leave
 * run_request as exceptions, and failure_output maps them to error outputs once it is clear that
 * the call itself was not cancelled.
 */
#include "core/tools/builtin/git_tool.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "async/own_cancellation.hpp"
#include "async/task.hpp"
#include "base/error.hpp"
#include "base/text/char_boundary.hpp"
#include "base/text/trim.hpp"
#include "core/error/workspace_error.hpp"
#include "core/git/git_commands.hpp"
#include "core/tools/builtin/tool_arguments.hpp"
#include "core/tools/pagination.hpp"
#include "core/workspace/git.hpp"
#include "core/workspace/remote_git/remote_git_error.hpp"
#include "core/workspace/services.hpp"

namespace nyx::tools::builtin {
namespace {

using workspace::WorkspaceServices;

constexpr std::uint64_t kLogDefaultLimit = 20;
// Caps the log and is also the maximum handed to the page parser for the listings.
constexpr std::uint64_t kMaxLimit = 200;
// Branches and remotes come in dozens, stashes and worktrees in a few.
constexpr std::uint64_t kManyDefaultLimit = 50;
constexpr std::uint64_t kFewDefaultLimit = 10;
// What a diff shows at most; a remote server's client cuts at the same size by default.
constexpr std::size_t kMaxDiffBytes = 1'048'576;

enum class Command { Status, Log, Diff, Branch, Checkout, Stash, Remote, Worktree };
enum class WorktreeAction { List, Add, Remove };

// The order here is the order in which the names appear in the message for an unknown command. The
// array size is spelled out and has to grow with a new entry.
constexpr std::array<std::pair<std::string_view, Command>, 8> kCommands = {{
    {"status", Command::Status},
    {"log", Command::Log},
    {"diff", Command::Diff},
    {"branch", Command::Branch},
    {"checkout", Command::Checkout},
    {"stash", Command::Stash},
    {"remote", Command::Remote},
    {"worktree", Command::Worktree},
}};

// A capability the workspace does not have (stashes, worktrees).
class GitUnsupported : public Error {
 public:
  using Error::Error;
};

// One call's arguments, checked before git runs.
struct GitRequest {
  // Parsing fills the fields of the chosen command; those of the other commands keep their
  // defaults.
  Command command = Command::Status;
  std::string command_name;
  // Set exactly when the request is a listing; the listing function dereferences it without a
  // check.
  std::optional<PageRequest> page;  // the listings
  std::uint64_t log_limit = kLogDefaultLimit;
  // Empty means the working tree is compared with the index.
  std::optional<std::string> target;  // diff
  // Decides what a branch command does: with a name it creates, without one it lists.
  std::optional<std::string> name;    // branch: create
  // The starting point of a new branch when the call gives none.
  std::string base = "HEAD";
  std::string reference;  // checkout
  bool force = false;
  std::optional<std::string> message;  // stash: create
  bool include_untracked = false;
  WorktreeAction worktree = WorktreeAction::List;
  std::string branch;  // worktree add
  bool new_branch = false;
  // May be empty for add, where the backend then reports the path it used; for remove it is
  // required.
  std::optional<std::string> path;  // worktree add and remove
};

// Present and not null, as the capability record reads the arguments.
bool given(const json::Value& args, std::string_view key) {
  // A JSON null counts as absent, so {"name": null} lists the branches instead of being refused as
  // a wrong type.
  const json::Value* value = find_argument(args, key);
  return value != nullptr && !value->is_null();
}

// An empty string is a value like any other here; only a given value of another type is refused.
std::optional<std::string> optional_text(const json::Value& args, std::string_view key) {
  if (!given(args, key)) return std::nullopt;
  // Cannot be null here, since the check above has already found the key.
  const json::Value* value = find_argument(args, key);
  if (!value->is_string()) throw ToolArgumentError(fmt::format("{} must be a string", key));
  return value->get<std::string>();
}

// A missing value and an empty one are both refused, each with its own message.
std::string required_text(const json::Value& args, std::string_view key, std::string_view command) {
  auto value = optional_text(args, key);
  if (!value) throw ToolArgumentError(fmt::format("{} parameter is required for git {}", key, command));
  if (value->empty()) throw ToolArgumentError(fmt::format("{} must not be empty", key));
  return std::move(*value);
}

// A revision or branch name: git would read a leading "-" as an option, and
// no such name can start with one.
std::string option_free(std::string value, std::string_view key) {
  // The refusal arrives as a plain Error and is rethrown as the one type that execute catches
  // around parsing. Without this it would leave the tool as an exception instead of an
  // InvalidArgument output.
  try {
    git::refuse_option_like(value, key);
  } catch (const Error& e) {
    throw ToolArgumentError(e.what());
  }
  return value;
}

PageRequest page_of(const json::Value& args, std::uint64_t default_limit) {
  auto parsed = PageRequest::parse(args, default_limit, kMaxLimit);
  // Page errors come back as values; they are thrown here to take the same way out as the other
  // argument errors.
  if (auto* error = std::get_if<PageError>(&parsed)) throw ToolArgumentError(std::move(error->message));
  return std::get<PageRequest>(parsed);
}

// The match is exact, so "Status" is unknown. The message lists the accepted names: status, log,
// diff and so on.
Command command_of(const std::string& name) {
  for (const auto& [text, command] : kCommands) {
    if (text == name) return command;
  }
  std::string known;
  for (const auto& entry : kCommands) known += (known.empty() ? "" : ", ") + std::string(entry.first);
  throw ToolArgumentError(fmt::format("Unknown git command '{}'. Use one of: {}", name, known));
}

GitRequest parse_request(const json::Value& args) {
  GitRequest r;
  r.command_name = required_string(args, "command");
  r.command = command_of(r.command_name);
  switch (r.command) {
    case Command::Status:
    case Command::Remote: break;
    case Command::Log: {
      const auto limit = optional_unsigned(args, "limit", 1, "limit must be a positive integer");
      // A limit that is too high is lowered, not refused: 500 becomes 200, and no limit at all
      // becomes 20.
      r.log_limit = std::min(limit.value_or(kLogDefaultLimit), kMaxLimit);
      break;
    }
    case Command::Diff:
      if (auto target = optional_text(args, "target")) {
        // Git would read such a target as an option. A file named "-x" can still be reached, and
        // the message shows how: as "./-x".
        if (target->starts_with('-')) {
          throw ToolArgumentError(fmt::format(
              "Invalid target '{}': it must not start with '-'; write a path that starts with '-' as './{}'",
              *target, *target));
        }
        r.target = std::move(*target);
      }
      break;
    case Command::Branch:
      // The base is read only along with a name; a base alone still gives a listing.
      if (given(args, "name")) {
        r.name = option_free(required_text(args, "name", "branch"), "name");
        if (given(args, "base")) r.base = option_free(required_text(args, "base", "branch"), "base");
      }
      break;
    case Command::Checkout:
      // "-" alone, the previous branch, is no option for the backends.
      r.reference = required_text(args, "reference", "checkout");
      // Called for its exception only; the returned copy is not needed.
      if (r.reference != "-") option_free(r.reference, "reference");
      r.force = is_true(args, "force");
      break;
    case Command::Stash:
      // An empty message still counts as given and therefore creates a stash instead of listing
      // them.
      r.message = optional_text(args, "message");  // the value of "-m": data, whatever it starts with
      r.include_untracked = is_true(args, "include_untracked");
      break;
    case Command::Worktree: {
      // Without a subcommand the worktrees are listed.
      const std::string sub = optional_text(args, "subcommand").value_or("list");
      if (sub == "add") {
        r.worktree = WorktreeAction::Add;
        r.branch = option_free(required_text(args, "branch", "worktree add"), "branch");
        r.new_branch = is_true(args, "new_branch");
        r.path = optional_text(args, "path");  // passed after "--end-of-options"
        // Leaving the path out is allowed for add, but an empty one is refused.
        if (r.path && r.path->empty()) throw ToolArgumentError("path must not be empty");
      } else if (sub == "remove") {
        r.worktree = WorktreeAction::Remove;
        r.path = required_text(args, "path", "worktree remove");
        r.force = is_true(args, "force");
      } else if (sub != "list") {
        throw ToolArgumentError(
            fmt::format("Unknown worktree subcommand '{}'. Use one of: list, add, remove", sub));
      }
      break;
    }
  }
  // Must agree with the conditions under which run_request calls the listing function: a listing
  // that is missing here would dereference an empty page.
  const bool lists = (r.command == Command::Branch && !r.name) || r.command == Command::Remote ||
                     (r.command == Command::Stash && !r.message && !r.include_untracked) ||
                     (r.command == Command::Worktree && r.worktree == WorktreeAction::List);
  if (lists) {
    const bool few = r.command == Command::Stash || r.command == Command::Worktree;
    r.page = page_of(args, few ? kFewDefaultLimit : kManyDefaultLimit);
  }
  return r;
}

// One page of a listing with its footer; the page description goes under "page".
template <class T, class Line>
ToolOutput listing(const GitRequest& r, std::vector<T> items, std::string_view title, std::string_view noun,
                   Line line) {
  // The page is cut only once all items are known, so a page error can still turn up after git has
  // run. Thrown as an argument error, it ends as InvalidArgument like those found while parsing.
  auto cut = r.page->page(std::move(items));
  if (auto* error = std::get_if<PageError>(&cut)) {
    throw ToolArgumentError(std::move(error->message));
  }
  const auto& page = std::get<Page<T>>(cut);
  std::string content;
  auto out = std::back_inserter(content);
  // Tests the total, not the items of this page, so "No branches." is said only when there are
  // none at all.
  if (page.total_items == 0) {
    fmt::format_to(out, "No {}.\n", noun);
  } else {
    fmt::format_to(out, "{}:\n", title);
    for (const auto& item : page.items) {
      content += line(item);
      content += '\n';
    }
    // Tells the size of this page and of the whole listing: with 120 branches and a page of 50 it
    // reads "50 of 120 branches".
    fmt::format_to(out, "\n{} of {} {}\n", page.items.size(), page.total_items, noun);
    if (page.next_cursor)
      fmt::format_to(out, "More {} available; continue with cursor={}\n", noun, *page.next_cursor);
  }
  json::Value metadata = {{"command", r.command_name}, {"page", page.metadata()}};
  return ToolOutput::success_with(std::move(content)).with_metadata(std::move(metadata));
}

// The output of the commands without pages; the metadata then holds the command alone.
ToolOutput done(const GitRequest& r, std::string content) {
  json::Value metadata = {{"command", r.command_name}};
  return ToolOutput::success_with(std::move(content)).with_metadata(std::move(metadata));
}

std::string status_text(const workspace::WorkspaceGitStatus& s) {
  // The commit is empty when there is none to report, which shows as "(none)".
  std::string out =
      fmt::format("Branch: {}\nLast commit: {}\n", s.branch, s.commit.empty() ? "(none)" : s.commit);
  if (s.is_dirty) {
    out += fmt::format("Working tree: {} changed {}\n", s.dirty_count, s.dirty_count == 1 ? "path" : "paths");
  } else {
    out += "Working tree: clean\n";
  }
  if (s.is_worktree) out += "Linked worktree: yes\n";
  return out;
}

std::string log_text(const std::vector<workspace::WorkspaceGitCommit>& commits, std::uint64_t limit) {
  if (commits.empty()) return "No commits.\n";
  std::string out =
      fmt::format("{} {}, newest first:\n", commits.size(), commits.size() == 1 ? "commit" : "commits");
  for (const auto& c : commits) out += fmt::format("{} {} {}: {}\n", c.id, c.date, c.author, c.message);
  // A full result may have more behind it, though it need not: exactly 20 commits at limit 20
  // print the hint too. At 200 it is left out, because a higher limit would be lowered to 200
  // again.
  if (commits.size() >= limit && limit < kMaxLimit) {
    out += fmt::format("\nShowing the newest {}; ask with a higher limit (at most {}) for more.\n", limit,
                       kMaxLimit);
  }
  return out;
}

// The text passed in must be a plural, as it goes into "git stashes are not available in this
// workspace".
template <class P>
P& require(const std::shared_ptr<P>& handle, std::string_view what) {
  if (!handle) throw GitUnsupported(fmt::format("git {} are not available in this workspace", what));
  return *handle;
}

boost::asio::awaitable<ToolOutput> run_request(const GitRequest& r, const WorkspaceServices& services) {
  // Not null here: execute refuses a workspace without git before it gets this far.
  workspace::WorkspaceGit& git = *services.git;
  // Checked before the handle the command needs is used, and before git runs.
  if (r.command == Command::Stash) require(services.git_stash, "stashes");
  if (r.command == Command::Worktree) require(services.git_worktree, "worktrees");
  // Thrown as a plain Error, so it ends up in a message such as "git status failed: The workspace
  // is not a git repository".
  if (!co_await git.is_repository()) throw Error("The workspace is not a git repository");

  switch (r.command) {
    case Command::Status: co_return done(r, status_text(co_await git.status()));
    case Command::Log: co_return done(r, log_text(co_await git.log(r.log_limit), r.log_limit));
    case Command::Diff: {
      std::string diff = co_await git.diff(r.target);
      if (diff.size() > kMaxDiffBytes) {
        // Steps back to the start of a character when the limit falls inside one, so the text
        // stays valid UTF-8. The notice is added after the cut, so the output can be a little
        // longer than the limit.
        diff.resize(text::floor_char_boundary(diff, kMaxDiffBytes));
        diff += fmt::format("\n... [diff cut at {} bytes; diff against a narrower target to see the rest]\n",
                            kMaxDiffBytes);
      }
      // An empty diff is a success and gets a sentence of its own, so that the output is not
      // blank.
      if (diff.empty()) {
        diff = r.target ? fmt::format("No differences against {}.\n", *r.target)
                        : "No changes in the working tree against the index.\n";
      }
      co_return done(r, std::move(diff));
    }
    case Command::Branch: {
      if (r.name) {
        co_await git.create_branch({*r.name, r.base});
        // Backends differ in whether the new branch is checked out: say which one is.
        const auto branches = co_await git.list_branches();
        // When no branch is marked as current, the message says "unknown".
        const auto current =
            std::find_if(branches.begin(), branches.end(),
                         [](const workspace::WorkspaceGitBranch& b) { return b.is_current; });
        co_return done(r, fmt::format("Created branch '{}' from {}; the current branch is {}.\n", *r.name,
                                      r.base, current == branches.end() ? "unknown" : current->name));
      }
      co_return listing(r, co_await git.list_branches(), "Branches", "branches",
                        [](const workspace::WorkspaceGitBranch& b) {
                          return fmt::format("{} {}", b.is_current ? "*" : " ", b.name);
                        });
    }
    case Command::Checkout: {
      const std::string stdout_text = co_await git.checkout(r.reference, r.force);
      std::string content = fmt::format("Checked out {}.\n", r.reference);
      // What git printed is added only if something is left after trimming; blank output adds no
      // empty line.
      if (const auto shown = text::trim(stdout_text); !shown.empty())
        fmt::format_to(std::back_inserter(content), "{}\n", shown);
      co_return done(r, std::move(content));
    }
    case Command::Remote:
      co_return listing(r, co_await git.list_remotes(), "Remotes", "remotes",
                        [](const workspace::WorkspaceGitRemote& remote) {
                          // A backend may leave the direction empty; the parentheses are then
                          // dropped.
                          return remote.direction.empty()
                                     ? fmt::format("{}\t{}", remote.name, remote.url)
                                     : fmt::format("{}\t{} ({})", remote.name, remote.url, remote.direction);
                        });
    case Command::Stash: {
      auto& stashes = *services.git_stash;
      // The same test as the one that prepares the page while parsing; the two must change
      // together.
      if (!r.message && !r.include_untracked) {
        co_return listing(r, co_await stashes.list_stashes(), "Stashes", "stashes",
                          [](const workspace::WorkspaceGitStash& s) {
                            // Doubled braces print as single ones, so index 0 reads "stash@{0}: "
                            // followed by the message.
                            return fmt::format("stash@{{{}}}: {}", s.index, s.message);
                          });
      }
      // git succeeds without a stash when there is nothing to save; the count tells.
      const std::size_t before = (co_await stashes.list_stashes()).size();
      co_await stashes.stash(r.message, r.include_untracked);
      const std::size_t after = (co_await stashes.list_stashes()).size();
      // With 2 stashes before and 2 after, nothing was saved; with 3 after, one was created.
      if (after == before) co_return done(r, "No local changes to save; no stash was created.\n");
      std::string content = r.include_untracked ? "Stashed the working tree changes and untracked files"
                                                : "Stashed the working tree changes";
      if (r.message) content += fmt::format(" as '{}'", *r.message);
      // Appended as a plain string, not a format, so the braces stand as they are. A new stash
      // takes index 0 and moves the older ones up.
      content += " (stash@{0}).\n";
      co_return done(r, std::move(content));
    }
    case Command::Worktree: {
      // The handle was checked at the top of this function, so it can be dereferenced here.
      auto& trees = *services.git_worktree;
      switch (r.worktree) {
        case WorktreeAction::List:
          co_return listing(r, co_await trees.list_worktrees(), "Worktrees", "worktrees",
                            [](const workspace::WorkspaceGitWorktree& t) {
                              std::string line = t.path;
                              if (!t.branch.empty()) line += fmt::format(" [{}]", t.branch);
                              if (t.bare) line += " (bare)";
                              if (t.detached) line += " (detached)";
                              return line;
                            });
        case WorktreeAction::Add: {
          // The message shows the path the backend reports, since the call may have left it out. A
          // backend that reports no branch gets the requested one.
          auto [path, branch] = co_await trees.create_worktree({r.branch, r.path, r.new_branch});
          co_return done(r, fmt::format("Created worktree {} on {}branch {}.\n", path,
                                        r.new_branch ? "the new " : "", branch.value_or(r.branch)));
        }
        case WorktreeAction::Remove: {
          auto [path, branch] = co_await trees.remove_worktree(*r.path, r.force);
          co_return done(r, fmt::format("Removed worktree {}.\n", path));
        }
      }
    }
  }
  // Each case above returns, so this is reached only by a command without a case of its own.
  throw Error("unreachable git command");
}

// The failed output of a git operation, typed by what the backend threw.
ToolOutput failed_output(const GitRequest& r, const std::exception& e) {
  ToolOutput out = ToolOutput::error(fmt::format("git {} failed: {}", r.command_name, e.what()));
  // Looked for first, so that a conflict keeps its own code and message even when a workspace
  // error is in the same chain of causes.
  if (const auto* conflict = find_cause<workspace::remote_git::RemoteGitConflictError>(e)) {
    return std::move(out).with_error_kind(
        ToolErrorKind::RemoteGitConflict{conflict->conflict().code, conflict->conflict().message});
  }
  if (const auto* ws = find_cause<workspace::WorkspaceError>(e)) {
    // Not every workspace error has a matching kind; without one the output below goes out
    // untyped.
    if (auto kind = ToolErrorKind::from_workspace_error(*ws))
      return std::move(out).with_error_kind(std::move(*kind));
  }
  return out;
}

// The pointer must not be null, as rethrowing a null one is undefined. The specific types stand
// before std::exception, which would otherwise catch them as well. An exception that is not a
// std::exception passes through to the caller.
ToolOutput failure_output(const GitRequest& r, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ToolArgumentError& e) {
    return ToolOutput::error(e.what()).with_error_kind(ToolErrorKind::InvalidArgument{e.what()});
  } catch (const GitUnsupported& e) {
    return ToolOutput::error(e.what()).with_error_kind(ToolErrorKind::Unsupported{e.what()});
  } catch (const std::exception& e) {
    return failed_output(r, e);
  }
}

}  // namespace

boost::asio::awaitable<ToolOutput> GitTool::execute(json::Value arguments, ToolContext context) const {
  const auto services = context.workspace_services;
  // The services can be there without git, so both are checked.
  if (!services || !services->git) {
    std::string message = "git is not available in this workspace";
    co_return ToolOutput::error(message).with_error_kind(ToolErrorKind::Unsupported{message});
  }
  GitRequest request;
  std::optional<ToolOutput> refused;
  try {
    // Only argument errors are caught here; another exception from parsing would leave the tool.
    request = parse_request(arguments);
  } catch (const ToolArgumentError& e) {
    refused = ToolOutput::error(e.what()).with_error_kind(ToolErrorKind::InvalidArgument{e.what()});
  }
  if (refused) co_return std::move(*refused);

  std::optional<ToolOutput> output;
  std::exception_ptr failure;
  try {
    // The request and the services are passed by reference, so both must live in this frame until
    // the command has finished.
    output = co_await run_request(request, *services);
  } catch (...) {
    // A catch handler cannot co_await, so the exception is kept and sorted out after the
    // cancellation check below.
    failure = std::current_exception();
  }
  // An empty output means that the handler above ran, so failure is set for the lines that follow.
  if (output) co_return std::move(*output);
  // Only the call's own cancellation is no failure; a backend's aborted read is one.
  co_await async::throw_if_cancelled();
  co_return failure_output(request, failure);
}

}  // namespace nyx::tools::builtin
