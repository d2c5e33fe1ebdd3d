#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.hpp"
#include "core/workspace/git.hpp"
#include "core/workspace/remote_git/remote_git_config.hpp"

namespace nyx::net {
class HttpClient;
}

namespace nyx::workspace::remote_git {

// TLS roots trusted besides the system store, for a server whose
// certificate comes from a private authority. Verification stays on.
struct RemoteGitTrust {
  std::optional<std::string> extra_ca_pem;
};

// Git and stashes of a repository held by a remote git server: each
// operation is one POST of a JSON document to
// "{base_url}/v1/repos/{repo_id}/git/{op}". No proxy is ever used; each
// request has a whole-request time-out. Immutable; shared by the session's
// tasks without a lock.
class RemoteGitBackend final : public WorkspaceGit, public WorkspaceGitStashProvider {
 public:
  // Throws nyx::Error with the mTLS messages or the client-building failure.
  static std::shared_ptr<RemoteGitBackend> create(RemoteGitBackendConfig config, RemoteGitTrust trust = {});
  ~RemoteGitBackend() override;

  const std::string& base_url() const { return base_url_; }
  const std::string& repo_id() const { return repo_id_; }
  std::uint64_t max_diff_bytes() const { return max_diff_bytes_; }
  std::uint64_t max_log_entries() const { return max_log_entries_; }

  boost::asio::awaitable<bool> is_repository() override;
  boost::asio::awaitable<WorkspaceGitStatus> status() override;
  boost::asio::awaitable<std::vector<WorkspaceGitCommit>> log(std::uint64_t max_count) override;
  boost::asio::awaitable<std::vector<WorkspaceGitBranch>> list_branches() override;
  boost::asio::awaitable<void> create_branch(WorkspaceGitCreateBranchRequest request) override;
  boost::asio::awaitable<std::string> checkout(std::string reference, bool force) override;
  boost::asio::awaitable<std::string> diff(std::optional<std::string> target) override;
  boost::asio::awaitable<std::vector<WorkspaceGitRemote>> list_remotes() override;
  boost::asio::awaitable<std::vector<WorkspaceGitStash>> list_stashes() override;
  boost::asio::awaitable<void> stash(std::optional<std::string> message, bool include_untracked) override;

  // The three kinds of exchange. `request` is the JSON body as text.
  struct Shared;
  boost::asio::awaitable<json::Value> post_json(std::string op, std::string request);
  boost::asio::awaitable<void> post_unit(std::string op, std::string request);
  boost::asio::awaitable<std::string> post_streamed(std::string op, std::string request, std::uint64_t cap);

 private:
  RemoteGitBackend() = default;

  std::string base_url_;
  std::string repo_id_;
  std::uint64_t max_diff_bytes_ = kDefaultMaxDiffBytes;
  std::uint64_t max_log_entries_ = kDefaultMaxLogEntries;
  std::shared_ptr<Shared> shared_;
};

}  // namespace nyx::workspace::remote_git
