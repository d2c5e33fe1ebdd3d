#pragma once

#include "core/tools/builtin/builtin_tool.hpp"

namespace nyx::tools::builtin {

// "git": the workspace's git capability as one tool, one "command" per call
// (status, log, diff, branch, checkout, stash, remote, worktree). It runs
// through the session's git, stash and worktree handles, never a shell, so a
// local directory and a remote git server answer the same calls. Values the
// model gives that name a revision or a branch are refused when they start
// with "-"; paths and messages are passed as data.
class GitTool final : public BuiltinTool {
 public:
  GitTool() : BuiltinTool("git") {}
  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;
};

}  // namespace nyx::tools::builtin
