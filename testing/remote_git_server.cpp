/*
 * Serves git operations over HTTP by running git in the test's repository and turning its text
 * output into JSON. The constructor registers one POST route per entry of kOps, and each handler
 * checks the token, parses the body, and passes both name and body to run_op(). Errors thrown
 * there become JSON error answers, with the status chosen by operation and message. The repository
 * is held by reference, so it must outlive the server.
 */
#include "testing/remote_git_server.hpp"

#include <nlohmann/json.hpp>

#include <sstream>

#include "base/error.hpp"

namespace nyx::testing {

namespace {

using nlohmann::json;

// Each name is both the end of a route and the string run_op() compares. A name added here without
// a branch there would fall through to the stash push at its end.
constexpr const char* kOps[] = {"exists",   "status", "log",     "branches", "branches/create",
                                "checkout", "diff",   "remotes", "stashes",  "stashes/create"};

// Drops empty lines, so empty git output gives an empty list: a clean work tree counts as 0 dirty
// entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Keeps empty fields, so the result has one piece more than there are separators: "a", tab, "b"
// gives two, and an empty text gives one empty piece. For the last piece `at` is npos, and
// substr() clamps the huge length to the end of the text.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

Response error(int status, const std::string& code, const std::string& message) {
  return Response::json(status, json{{"error", {{"code", code}, {"message", message}}}}.dump());
}

json run_op(const GitRepo& repo, const std::string& op, const json& rq) {
  if (op == "exists") return {{"is_repository", true}};
  if (op == "status") {
    const auto dirty = lines_of(repo.git({"status", "--porcelain"}));
    // at(0) throws when git printed nothing, rather than reading past an empty list.
    return {{"branch", lines_of(repo.git({"rev-parse", "--abbrev-ref", "HEAD"})).at(0)},
            {"commit", lines_of(repo.git({"log", "-1", "--format=%h %s"})).at(0)},
            {"is_dirty", !dirty.empty()},
            {"dirty_count", dirty.size()}};
  }
  if (op == "log") {
    json commits = json::array();
    // The fields are joined by the unit separator (0x1f) because subjects and author names may
    // hold spaces, tabs or punctuation.
    const auto n = rq.at("max_count").get<std::uint64_t>();
    for (const auto& line :
         lines_of(repo.git({"log", "-n", std::to_string(n), "--format=%H%x1f%s%x1f%an%x1f%aI"}))) {
      const auto f = split(line, '\x1f');
      commits.push_back({{"id", f[0]}, {"message", f[1]}, {"author", f[2]}, {"date", f[3]}});
    }
    return {{"commits", commits}};
  }
  if (op == "branches") {
    json branches = json::array();
    for (const auto& line : lines_of(repo.git({"branch", "--format=%(refname:short)%09%(HEAD)"}))) {
      const auto f = split(line, '\t');
      json b = {{"name", f[0]}};
      if (f[1] == "*") b["is_current"] = true;  // absent means false
      branches.push_back(b);
    }
    return {{"branches", branches}};
  }
  if (op == "branches/create") {
    repo.git({"branch", rq.at("name").get<std::string>(), rq.at("base").get<std::string>()});
    return json::object();
  }
  if (op == "checkout") {
    std::vector<std::string> args = {"checkout"};
    if (rq.at("force").get<bool>()) args.push_back("--force");
    args.push_back(rq.at("refspec").get<std::string>());
    return {{"stdout", repo.git(args)}};
  }
  if (op == "diff") {
    std::vector<std::string> args = {"diff"};
    // The key must be present even when it is null; null means a plain `git diff`, the work tree
    // against the index.
    if (!rq.at("target").is_null()) args.push_back(rq.at("target").get<std::string>());
    return {{"diff", repo.git(args)}};
  }
  if (op == "remotes") {
    json remotes = json::array();
    for (const auto& line : lines_of(repo.git({"remote", "-v"}))) {
      // "origin\turl (fetch)"
      const auto tab = line.find('\t');
      // Searched from the end, since the URL itself may contain " (".
      const auto paren = line.rfind(" (");
      // In "origin\turl (fetch)" tab is 6, paren is 10 and the size is 18: the direction is 5
      // characters from 12, and the URL is 3 characters from 7.
      const std::string direction = line.substr(paren + 2, line.size() - paren - 3);
      json r = {{"name", line.substr(0, tab)}, {"url", line.substr(tab + 1, paren - tab - 1)}};
      if (direction != "fetch") r["direction"] = direction;  // absent means fetch
      remotes.push_back(r);
    }
    return {{"remotes", remotes}};
  }
  if (op == "stashes") {
    json stashes = json::array();
    for (const auto& line : lines_of(repo.git({"stash", "list", "--format=%gd%x1f%s"}))) {
      const auto f = split(line, '\x1f');
      const auto open = f[0].find('{');
      // For "stash@{12}" the text after the brace is "12}", and stoull() stops at the closing
      // brace, giving 12.
      stashes.push_back({{"index", std::stoull(f[0].substr(open + 1))}, {"message", f[1]}});
    }
    return {{"stashes", stashes}};
  }
  // stashes/create
  std::vector<std::string> args = {"stash", "push"};
  if (rq.at("include_untracked").get<bool>()) args.push_back("--include-untracked");
  if (rq.contains("message")) {
    args.push_back("-m");
    args.push_back(rq.at("message").get<std::string>());
  }
  repo.git(args);
  return json::object();
}

}  // namespace

// options_ is declared before server_, so it is already filled when server_ is built from
// options_.http.
RemoteGitServer::RemoteGitServer(const GitRepo& repo, Options options)
    : repo_(repo), options_(std::move(options)), server_(options_.http) {
  for (const char* op : kOps) {
    const std::string name = op;
    const std::string path = "/v1/repos/" + options_.repo_id + "/git/" + name;
    // The name is captured by value because the handler outlives the loop; `this` ties the handler
    // to this object's address.
    server_.route("POST", path, [this, name](const RecordedRequest& request) {
      if (options_.bearer_token && request.header("authorization") != "Bearer " + *options_.bearer_token) {
        return error(401, "unauthorized", "a valid bearer token is required");
      }
      json rq;
      try {
        rq = json::parse(request.body);
      } catch (const std::exception& e) {
        return error(400, "bad_json", e.what());
      }
      try {
        return Response::json(200, run_op(repo_, name, rq).dump());
      } catch (const Error& e) {
        const std::string message = e.what();
        // Only the error's wording tells an existing branch from other failures, so a message
        // without these words is answered with 422 instead.
        if (name == "branches/create" && message.find("already exists") != std::string::npos) {
          return error(409, "branch_exists",
                       "a branch named " + rq.at("name").get<std::string>() + " exists");
        }
        if (name == "checkout") return error(409, "checkout_failed", message);
        return error(422, "git_failed", message);
      }
    });
  }
}

}  // namespace nyx::testing
