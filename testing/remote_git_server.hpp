#pragma once

#include <optional>
#include <string>

#include "testing/git_repo.hpp"
#include "testing/http_server.hpp"

namespace nyx::testing {

// A remote git server on loopback, backed by a real repository: POST
// /v1/repos/{repo_id}/git/{op} with a JSON body runs git in the repository
// and answers the op's JSON document. Ops: exists, status, log, branches,
// branches/create, checkout, diff, remotes, stashes, stashes/create.
// Failures answer {"error": {"code", "message"}}: 409 branch_exists for a
// branch that exists, 409 checkout_failed when git refuses a checkout, 422
// git_failed for other git refusals, 401 unauthorized without the required
// bearer token. Other paths get the server's plain-text 404.
class RemoteGitServer {
 public:
  struct Options {
    std::string repo_id = "r1";
    std::optional<std::string> bearer_token;  // required when set
    HttpServer::Options http;
  };

  explicit RemoteGitServer(const GitRepo& repo) : RemoteGitServer(repo, Options{}) {}
  RemoteGitServer(const GitRepo& repo, Options options);

  HttpServer& http() { return server_; }
  // The base address, "http(s)://127.0.0.1:PORT".
  std::string base_url() const { return server_.url(); }

 private:
  const GitRepo& repo_;
  Options options_;
  HttpServer server_;
};

}  // namespace nyx::testing
