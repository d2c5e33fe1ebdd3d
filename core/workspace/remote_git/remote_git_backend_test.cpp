/*
 * Runs the backend over real HTTP against two kinds of server: one that performs git operations on
 * a temporary repository, and one that returns canned answers for statuses, malformed bodies and
 * sizes. The fixture supplies the runtime on which the awaitables are driven to their end, and a
 * repository with two commits. The tests compare exact error texts, request bodies and log events,
 * so a change of wording or member order in the backend shows up here. Later steps within a test
 * often rely on the state left by earlier ones.
 */
#include "core/workspace/remote_git/remote_git_backend.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "base/fs/read_file.hpp"
#include "base/log.hpp"
#include "core/workspace/remote_git/remote_git_error.hpp"
#include "core/workspace/services.hpp"
#include "testing/error_of.hpp"
#include "testing/gate.hpp"
#include "testing/git_repo.hpp"
#include "testing/http_server.hpp"
#include "testing/local_proxy.hpp"
#include "testing/remote_git_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_pki.hpp"

namespace nyx::workspace::remote_git {
namespace {

using nyx::testing::HttpServer;
using nyx::testing::Response;

// A nullopt token means none is configured, while an empty string is a configured but empty one;
// the tests use both, because the backend must treat them alike.
RemoteGitBackendConfig config_for(std::string base_url, std::optional<std::string> token = "secret-token") {
  RemoteGitBackendConfig c;
  c.base_url = std::move(base_url);
  c.repo_id = "r1";
  c.bearer_token = std::move(token);
  return c;
}

class RemoteGit : public ::testing::Test {
 protected:
  // The order matters: "second" is the newest commit, and the status and log checks rely on that.
  void SetUp() override {
    repo_.commit("first", {{"a.txt", "one\n"}});
    repo_.commit("second", {{"b.txt", "two\n"}});
  }
  std::string error_of(auto op) { return testing::error_of(rt_, std::move(op)); }

  // Declared before repo_, so it is in force when the repository is created and until it is gone.
  // Git then reads no global configuration of the user running the tests, which could change
  // branch names or output.
  testing::ScopedEnv env_{{"GIT_CONFIG_GLOBAL", "/dev/null"}};
  async::Runtime rt_{{.worker_threads = 2}};
  testing::GitRepo repo_;
};

// One continuous story on a single repository: the branch, the edit and the stash made by one step
// are what the next ones read.
TEST_F(RemoteGit, AllTenOperationsAgainstARealRepository) {
  testing::RemoteGitServer server(repo_, {.repo_id = "r1", .bearer_token = "secret-token"});
  // The added slash must not show in the paths; the prefix removed from the recorded paths below
  // has none to spare.
  auto git = RemoteGitBackend::create(config_for(server.base_url() + "/"));

  EXPECT_TRUE(rt_.block_on(git->is_repository()));
  auto status = rt_.block_on(git->status());
  EXPECT_EQ(status.branch, "main");
  // The commit text ends with the subject line, so it is more than a bare id.
  EXPECT_TRUE(status.commit.ends_with(" second"));
  EXPECT_FALSE(status.is_dirty);

  // Asks for more than the default limit; the recorded request further down shows 200 instead of
  // 1000.
  auto log = rt_.block_on(git->log(1000));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].message, "second");
  EXPECT_EQ(log[0].id, repo_.head());
  EXPECT_EQ(rt_.block_on(git->log(1)).size(), 1u);

  rt_.block_on(git->create_branch({"feature", "HEAD"}));
  auto branches = rt_.block_on(git->list_branches());
  // The new branch is listed first, ahead of main, which is still the current one since creating a
  // branch does not switch to it.
  ASSERT_EQ(branches.size(), 2u);
  EXPECT_EQ(branches[0].name, "feature");
  EXPECT_FALSE(branches[0].is_current);  // the server leaves the member out
  EXPECT_TRUE(branches[1].is_current);

  rt_.block_on(git->checkout("feature", false));
  EXPECT_EQ(rt_.block_on(git->status()).branch, "feature");

  // Edits a tracked file without committing. The diff, the dirty count of 1 and the later stash
  // all depend on this change.
  repo_.write("a.txt", "changed\n");
  const std::string diff = rt_.block_on(git->diff(std::nullopt));
  EXPECT_NE(diff.find("+changed"), std::string::npos) << diff;
  EXPECT_EQ(rt_.block_on(git->status()).dirty_count, 1u);

  repo_.git({"remote", "add", "origin", "https://example.invalid/r.git"});
  auto remotes = rt_.block_on(git->list_remotes());
  // One configured remote gives two entries, one for each direction.
  ASSERT_EQ(remotes.size(), 2u);
  EXPECT_EQ(remotes[0].direction, "fetch");  // absent in the answer
  EXPECT_EQ(remotes[1].direction, "push");

  // Works because the edit of a.txt is still uncommitted; on a clean tree git would have nothing
  // to stash.
  rt_.block_on(git->stash(std::string("wip"), false));
  auto stashes = rt_.block_on(git->list_stashes());
  ASSERT_EQ(stashes.size(), 1u);
  EXPECT_EQ(stashes[0].index, 0u);
  EXPECT_NE(stashes[0].message.find("wip"), std::string::npos);

  // The documents sent, in field order; the token in the header.
  std::vector<std::string> sent;
  // Checked before the client without a token is used, so the header must be on all requests
  // recorded so far.
  for (const auto& r : server.http().requests()) {
    EXPECT_EQ(r.header("authorization"), "Bearer secret-token");
    EXPECT_EQ(r.header("content-type"), "application/json");
    // Keeps only the operation and the body, as in "status null", so that the whole exchange can
    // be compared as one list.
    sent.push_back(r.path.substr(std::string("/v1/repos/r1/git/").size()) + " " + r.body);
  }
  // The list follows the order of the calls above, so adding a call there means adding a line
  // here. The bodies are compared as text, which fixes the member order as well.
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "exists null", "status null", "log {\"max_count\":200}", "log {\"max_count\":1}",
                      "branches/create {\"name\":\"feature\",\"base\":\"HEAD\"}", "branches null",
                      "checkout {\"refspec\":\"feature\",\"force\":false}", "status null",
                      "diff {\"target\":null}", "status null", "remotes null",
                      "stashes/create {\"message\":\"wip\",\"include_untracked\":false}", "stashes null"}));

  // Conflicts arrive typed.
  try {
    // The branch exists from the earlier step, so the same request now meets a conflict.
    rt_.block_on(git->create_branch({"feature", "HEAD"}));
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "remote git conflict: branch_exists: a branch named feature exists");
    // The typed error sits in the cause chain, so a caller can act on the code without parsing the
    // message.
    const auto* typed = find_cause<RemoteGitConflictError>(e);
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->conflict().code, "branch_exists");
    EXPECT_EQ(debug_form(typed->conflict()),
              "RemoteGitConflict { code: \"branch_exists\", message: \"a branch named feature exists\" }");
  }

  // Without the token the server refuses.
  auto anonymous = RemoteGitBackend::create(config_for(server.base_url(), std::nullopt));
  // The bad token case ends in the server's own code and message, placed after the client's prefix
  // that names the operation.
  EXPECT_EQ(error_of(anonymous->status()),
            "remote git 'status' auth failed: unauthorized: a valid bearer token is required");
}

TEST_F(RemoteGit, EveryStatusRowOfTheErrorTable) {
  HttpServer server;
  // One answer of the server and the full message the client must make of it.
  struct Row {
    int status;
    std::string body;
    std::string want;
  };
  // Besides the statuses, the rows vary the body. Plain text, or JSON with text after it, gives
  // the code HTTP_ plus the status and the whole body as message; blanks around the JSON do no
  // harm; a missing message becomes empty, which leaves "x: " with nothing behind it.
  const std::vector<Row> rows = {
      {400, R"({"error":{"code":"bad","message":"no"}})", "remote git 'status' bad request: bad: no"},
      {401, R"({"error":{"code":"auth","message":"who"}})", "remote git 'status' auth failed: auth: who"},
      {403, R"({"error":{"code":"auth","message":"who"}})", "remote git 'status' auth failed: auth: who"},
      {404, "gone", "remote git 'status' not found: HTTP_404: gone"},
      {409, R"( {"error":{"code":"branch_exists","message":"exists"}} )",
       "remote git conflict: branch_exists: exists"},
      {422, R"({"error":{"code":"x"}})", "remote git conflict: x: "},
      {503, R"({"error":{"code":"down","message":"later"}})",
       "remote git 'status' server error (503): down: later"},
      {418, "{\"error\":{\"code\":\"x\"}} trailing",
       "remote git 'status' unexpected status 418: HTTP_418: {\"error\":{\"code\":\"x\"}} trailing"},
  };
  auto git = RemoteGitBackend::create(config_for(server.url()));
  for (const auto& row : rows) {
    // Setting the route again replaces the previous answer, so one server and one backend serve
    // all rows.
    server.route("POST", "/v1/repos/r1/git/status", Response::json(row.status, row.body));
    SCOPED_TRACE(row.status);
    EXPECT_EQ(error_of(git->status()), row.want);
    // The same through the streamed exchange.
    server.route("POST", "/v1/repos/r1/git/diff", Response::json(row.status, row.body));
    std::string streamed = row.want;
    // The quoted name 'status' is 8 characters long, quotes included. The conflict messages do not
    // name the operation, so they are expected unchanged.
    if (auto at = streamed.find("'status'"); at != std::string::npos) streamed.replace(at, 8, "'diff'");
    EXPECT_EQ(error_of(git->diff(std::nullopt)), streamed);
  }
  // Only 409 and 422 carry the typed conflict.
  server.route("POST", "/v1/repos/r1/git/status", Response::json(422, R"({"error":{"code":"x"}})"));
  try {
    rt_.block_on(git->status());
  } catch (const Error& e) {
    const auto* typed = find_cause<RemoteGitConflictError>(e);
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->conflict().message, "");
  }

  // Decoding: a missing required member, a bad list element, a repeated member.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"branch":"main"})", "remote git 'status' response body decode error: missing field `commit`"},
      {R"({"branch":"main","commit":"c","commit":"d"})", "remote git 'status' response body decode error: "},
  };
  // Only the start of the message is compared: for the repeated member the reason after the prefix
  // is left open.
  for (const auto& [body, want] : bad) {
    server.route("POST", "/v1/repos/r1/git/status", Response::json(200, body));
    EXPECT_TRUE(error_of(git->status()).starts_with(want)) << error_of(git->status());
  }
  // The smallest answer that decodes: both required members and nothing else, so the flags and the
  // count must come from their defaults.
  server.route("POST", "/v1/repos/r1/git/status", Response::json(200, R"({"branch":"main","commit":"c"})"));
  auto s = rt_.block_on(git->status());
  EXPECT_FALSE(s.is_worktree || s.is_dirty);
  EXPECT_EQ(s.dirty_count, 0u);
  // The first element is good and the second lacks its index; the call must fail as a whole
  // instead of returning the one good stash.
  server.route("POST", "/v1/repos/r1/git/stashes",
               Response::json(200, R"({"stashes":[{"index":0},{"message":"m"}]})"));
  EXPECT_TRUE(error_of(git->list_stashes())
                  .starts_with("remote git 'stashes' response body decode error: missing field `index`"));

  // No server at all.
  auto nowhere = RemoteGitBackend::create(config_for("http://127.0.0.1:1"));
  // The reason after the prefix comes from the system, so it is not compared.
  EXPECT_TRUE(error_of(nowhere->status()).starts_with("remote git call 'status' transport error: "))
      << error_of(nowhere->status());
}

TEST_F(RemoteGit, DiffCapsAndBothMarkers) {
  HttpServer server;
  // Serves one diff answer and returns what diff() makes of it with the given limit. The text is
  // put into the JSON as it is, so it must hold no quotes, backslashes or control characters.
  const auto diff_with = [&](std::optional<std::uint64_t> max, std::string diff, bool truncated) {
    server.route("POST", "/v1/repos/r1/git/diff",
                 Response::json(200, fmt::format(R"({{"diff":"{}","truncated":{}}})", diff, truncated)));
    auto c = config_for(server.url());
    c.max_diff_bytes = max;
    // A new backend for each case, because the limit is fixed at creation. The temporary lives
    // until block_on returns, so the coroutine can still read its members when it starts.
    return rt_.block_on(RemoteGitBackend::create(c)->diff(std::string("HEAD")));
  };
  // Eleven bytes against a limit of 10 are cut; in the next case exactly 10 are not.
  EXPECT_EQ(diff_with(10, "0123456789A", false), "0123456789\n... [truncated by client max_diff_bytes]\n");
  EXPECT_EQ(diff_with(10, "0123456789", false), "0123456789");
  EXPECT_EQ(diff_with(10, "0123456789", true), "0123456789\n... [truncated by gitserver]\n");
  // The last character takes two bytes, at offsets 9 and 10, so cutting at 10 would split it and
  // the cut falls back to 9.
  EXPECT_EQ(diff_with(10, "012345678é", false), "012345678\n... [truncated by client max_diff_bytes]\n");
  // A limit of 0 removes the whole diff. The server reports truncation as well, yet only the
  // client's marker appears.
  EXPECT_EQ(diff_with(0, "x", true), "\n... [truncated by client max_diff_bytes]\n");
  EXPECT_EQ(server.requests().back().body, "{\"target\":\"HEAD\"}");

  // The cap is four times max_diff_bytes, at least 65536: a declared length
  // above it is refused unread, a chunked body that grows past it mid-stream.
  auto c = config_for(server.url());
  // Four times 100 is only 400, so the lower bound of 65536 applies to both refusals below.
  c.max_diff_bytes = 100;
  auto git = RemoteGitBackend::create(c);
  // Opened only after the refusal has been checked, so the client must decide from the declared
  // length without waiting for the body.
  auto hold = std::make_shared<testing::Gate>();
  Response declared = Response::streamed({{"", {}, hold}, {std::string(70000, 'x')}}, "application/json");
  declared.framing = testing::Framing::ContentLength;
  server.route("POST", "/v1/repos/r1/git/diff", declared);
  auto sink = std::make_shared<log::CaptureSink>();
  log::ScopedSink scoped(sink);
  EXPECT_EQ(
      error_of(git->diff(std::nullopt)),
      "remote git 'diff' Content-Length 70000 exceeds client cap 65536 bytes; refusing to download. Raise "
      "max_diff_bytes if the body is legitimate.");
  hold->release();

  // The first piece fits under 65536; with the second the total would be 80000. Chunked framing
  // declares no length, so only the running count can stop it.
  Response growing =
      Response::streamed({{std::string(40000, 'x')}, {std::string(40000, 'x')}}, "application/json");
  growing.framing = testing::Framing::Chunked;
  server.route("POST", "/v1/repos/r1/git/diff", growing);
  // Removes the events of the refusal before, so that the last event belongs to the growing body.
  sink->clear();
  EXPECT_EQ(error_of(git->diff(std::nullopt)),
            "remote git 'diff' response body exceeded client cap 65536 bytes mid-stream; aborting");
  const auto events = sink->events();
  ASSERT_FALSE(events.empty());
  const auto& e = events.back();
  EXPECT_EQ(log::field_text(*e.field("op")), "git.diff");
  // The HTTP status was 200, but a body given up halfway is reported as an error.
  EXPECT_EQ(log::field_text(*e.field("outcome")), "error");
  const auto bytes = std::get<std::uint64_t>(*e.field("bytes"));
  // The network may deliver the body in other pieces than the server wrote, so the count need not
  // be 40000. It must stay below the cap, as the refused chunk is not counted.
  EXPECT_TRUE(bytes == 40000u || bytes < 65536u) << bytes;  // what arrived before the refused chunk
}

TEST_F(RemoteGit, BaseAddressEventsAndTheTokenWarning) {
  HttpServer server;
  server.route("POST", "/api/v1/repos/r1/git/status", Response::json(200, R"({"branch":"b","commit":"c"})"));
  auto sink = std::make_shared<log::CaptureSink>();
  log::ScopedSink scoped(sink);
  // Covers two settings at once: a base with a path and two trailing slashes, which must lead to
  // the route above, and a token that is present but empty.
  auto git = RemoteGitBackend::create(config_for(server.url("/api//"), std::string()));
  EXPECT_EQ(rt_.block_on(git->status()).branch, "b");
  // An empty token must lead to no header at all, not to one without a value.
  EXPECT_EQ(server.requests().at(0).header("authorization"), std::nullopt);
  const auto events = sink->events();
  // One event from creating the backend and one from the call. The sink must therefore be in place
  // before create() runs.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(
      events[0].message,
      "RemoteGitBackend constructed without bearer token or mTLS; this is only safe on a trusted localhost "
      "gitserver");
  std::vector<std::string> names;
  for (const auto& f : events[1].fields) names.push_back(f.name);
  // The order of the fields is part of the check, not only their presence.
  EXPECT_EQ(names, (std::vector<std::string>{"op", "repo_id", "status", "outcome", "bytes", "duration_ms"}));
  EXPECT_EQ(events[1].target, "nyx_code_core::workspace::remote_git");
  EXPECT_EQ(log::field_text(*events[1].field("status")), "200");
}

TEST_F(RemoteGit, NoProxyIsUsedEvenWithProxyVariablesSet) {
  testing::LocalProxy proxy;
  const std::string via = proxy.url();
  // Set before the backend is created, so the variables are visible both when the client is built
  // and when it sends.
  testing::ScopedEnv env{
      {"HTTP_PROXY", via.c_str()}, {"http_proxy", via.c_str()}, {"ALL_PROXY", via.c_str()}};
  testing::RemoteGitServer server(repo_);
  auto git = RemoteGitBackend::create(config_for(server.base_url()));
  EXPECT_TRUE(rt_.block_on(git->is_repository()));
  // The proxy adds a Via header to what it forwards.
  ASSERT_EQ(server.http().request_count(), 1u);
  // Looks from both ends: the server saw no trace of a proxy in the one request, and the proxy's
  // own log shows that it handled none.
  EXPECT_FALSE(server.http().requests().front().header("via").has_value());
  EXPECT_EQ(proxy.log().find("Request"), std::string::npos) << proxy.log();
}

TEST_F(RemoteGit, MutualTlsWithFilesAndItsConfigurationFailures) {
  testing::TempDir dir("nyx-pki");
  const testing::TestPki pki = testing::make_test_pki(dir.path());
  // Given an authority for client certificates, the server demands one from the client, so this
  // test exercises both directions of the verification.
  testing::RemoteGitServer server(repo_,
                                  {.http = {.tls = true,
                                            .identity = std::pair(pki.server_cert_pem, pki.server_key_pem),
                                            .client_ca_pem = pki.ca_pem}});
  // No token, so the certificate is the only credential in the successful calls.
  auto config = config_for(server.base_url(), std::nullopt);
  const RemoteGitTrust trust{pki.ca_pem};

  // The server's certificate is verified: without trusting its authority the handshake fails.
  config.client_cert_pem = pki.client_cert.string();
  config.client_key_pem = pki.client_key.string();
  // The client is created without complaint, since the files are valid; the failure shows only
  // when a call makes the handshake.
  EXPECT_TRUE(error_of(RemoteGitBackend::create(config)->status())
                  .starts_with("remote git call 'status' transport error: "));
  EXPECT_TRUE(rt_.block_on(RemoteGitBackend::create(config, trust)->is_repository()));

  // A certificate without its final line feed is joined to the key with one.
  std::string cert = nyx::fs::read_file(pki.client_cert);
  while (cert.ends_with('\n')) cert.pop_back();
  // The backend has to add the missing line feed itself, otherwise the last line of the
  // certificate and the first of the key would run together.
  config.client_cert_pem = dir.write("client-no-newline.pem", cert).string();
  EXPECT_TRUE(rt_.block_on(RemoteGitBackend::create(config, trust)->is_repository()));

  // Without a client identity the server refuses the handshake.
  auto anonymous = config_for(server.base_url(), std::nullopt);
  EXPECT_TRUE(error_of(RemoteGitBackend::create(anonymous, trust)->status())
                  .starts_with("remote git call 'status' transport error: "));

  // Returns "no error" when creation succeeds, so a missing failure shows up as a readable
  // difference in the comparison.
  const auto create_error = [&](RemoteGitBackendConfig c) {
    try {
      RemoteGitBackend::create(std::move(c), trust);
      return std::string("no error");
    } catch (const Error& e) {
      return std::string(e.what());
    }
  };
  auto c = config_for(server.base_url());
  c.client_cert_pem = pki.client_cert.string();
  EXPECT_EQ(create_error(c),
            "client_cert_pem was set without client_key_pem; both must be provided for mTLS");
  // Turns the case round: the certificate is taken out and only the key is left.
  c.client_cert_pem.reset();
  c.client_key_pem = pki.client_key.string();
  EXPECT_EQ(create_error(c),
            "client_key_pem was set without client_cert_pem; both must be provided for mTLS");
  // The key path is still good here, so the message must name the certificate; the next case swaps
  // the two.
  c.client_cert_pem = (dir.path() / "missing.pem").string();
  EXPECT_EQ(create_error(c), "failed to read mTLS client_cert_pem at " + *c.client_cert_pem +
                                 ": No such file or directory (os error 2)");
  c.client_cert_pem = pki.client_cert.string();
  c.client_key_pem = (dir.path() / "missing.key").string();
  EXPECT_EQ(create_error(c), "failed to read mTLS client_key_pem at " + *c.client_key_pem +
                                 ": No such file or directory (os error 2)");
  // A FIFO is refused without waiting for a writer; a huge file is not read whole.
  const auto fifo = dir.path() / "key.fifo";
  // Nothing ever opens the FIFO for writing, so a blocking open would hang the test here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  c.client_key_pem = fifo.string();
  EXPECT_EQ(create_error(c),
            "failed to read mTLS client_key_pem at " + fifo.string() + ": not a regular file");
  // One byte above the limit of 1048576. The content is no PEM either, so the message also shows
  // that the size is judged before the content.
  c.client_key_pem = dir.write("huge.key", std::string((1 << 20) + 1, 'k')).string();
  EXPECT_EQ(create_error(c), "failed to read mTLS client_key_pem at " + *c.client_key_pem +
                                 ": file is larger than 1048576 bytes");
  // A readable key that does not belong to the certificate: both files load, and only the check of
  // the pair can fail.
  c.client_key_pem = pki.stray_key.string();
  const std::string mismatch = create_error(c);
  EXPECT_TRUE(mismatch.starts_with(fmt::format(
      "failed to parse mTLS PEM material (cert={}, key={}): ", *c.client_cert_pem, *c.client_key_pem)))
      << mismatch;
  // Neither the error nor the debug form shows key material or the token.
  const std::string key_text = nyx::fs::read_file(pki.stray_key);
  EXPECT_EQ(mismatch.find("PRIVATE KEY"), std::string::npos);
  const std::string form = debug_form(c);
  EXPECT_EQ(form.find("secret-token"), std::string::npos) << form;
  // The token's presence stays visible in the debug form while its value is replaced.
  EXPECT_NE(form.find("bearer_token: Some(\"<redacted>\")"), std::string::npos) << form;
  // Twenty characters from offset 40, which is past the usual BEGIN line, so the search is for key
  // data and not for a common heading.
  EXPECT_EQ(form.find(key_text.substr(40, 20)), std::string::npos);
}

TEST_F(RemoteGit, WithRemoteGitReplacesOnlyTheGitSlots) {
  testing::RemoteGitServer server(repo_);
  testing::TempDir dir("nyx-ws");
  auto local = WorkspaceServices::local(dir.path());
  auto remote = WorkspaceServices::with_remote_git(local, config_for(server.base_url()));
  // Compares pointers: the local services are shared with the new set, not created a second time.
  EXPECT_EQ(remote->file_system, local->file_system);
  EXPECT_EQ(remote->search, local->search);
  EXPECT_EQ(remote->local_root, local->local_root);
  EXPECT_NE(remote->git, local->git);
  // The worktree service is left empty and not taken from the local set, since the repository is
  // now the remote one.
  EXPECT_EQ(remote->git_worktree, nullptr);
  EXPECT_TRUE(remote->can_git && remote->can_exec);
  EXPECT_TRUE(rt_.block_on(remote->git->is_repository()));
  auto bad = config_for(server.base_url());
  // A key without a certificate is refused before any file is opened, so the path need not exist.
  // The error must pass through with_remote_git to its caller.
  bad.client_key_pem = "/x";
  EXPECT_THROW(WorkspaceServices::with_remote_git(local, bad), Error);
}

}  // namespace
}  // namespace nyx::workspace::remote_git
