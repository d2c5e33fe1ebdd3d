/*
 * Checks S3 workspaces from the JavaScript-side record to the finished services. The fixture tests
 * write and read files on an in-process S3 server shared by the suite, which shows that
 * credentials and prefix arrive. The conversion tests use no server and look only at the limits
 * and the search switch of what was built.
 */
#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "core/workspace/s3/s3_backend.hpp"
#include "core/workspace/services.hpp"
#include "sdk/node/typed_providers/provider_options.hpp"
#include "sdk/node/typed_providers/s3_config_conversion.hpp"
#include "testing/error_of.hpp"
#include "testing/s3_test_server.hpp"

namespace nyx::node {
namespace {

using workspace::WorkspacePath;

// Sets only the credentials, bucket and prefix, so the optional fields stay unset and each test
// adds the ones it is about.
JsS3BackendConfig s3_selection_config(std::string prefix) {
  JsS3BackendConfig c;
  c.access_key_id = testing::S3TestServer::kAccessKeyId;
  c.secret_access_key = testing::S3TestServer::kSecretAccessKey;
  c.bucket = "ws";
  c.prefix = std::move(prefix);
  return c;
}

// Goes through apply_provider_options rather than the S3 conversion alone, so choosing by kind is
// covered too. The root is left out because the "s3" kind does not use it.
std::shared_ptr<workspace::WorkspaceServices> s3_selected_workspace(JsS3BackendConfig config) {
  JsProviderOptions providers;
  providers.workspace_backend = JsWorkspaceBackend{"s3", std::nullopt, std::move(config)};
  return apply_provider_options({}, providers).workspace_backend;
}

// A server that also demands a session token, so a file that crosses it
// shows every credential of the configuration reached the client.
class S3WorkspaceSelection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server runs on the runtime's executor, so the runtime is created first and deleted last.
    rt_ = new async::Runtime({.worker_threads = 2});
    server_ = new testing::S3TestServer(rt_->executor(), {"ws"}, "the-token");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete rt_;
  }

  // Adds what the test server needs: its endpoint, the session token it was started with, and
  // path-style addressing, which keeps the bucket name in the path instead of the host name.
  static JsS3BackendConfig served(std::string prefix) {
    auto c = s3_selection_config(std::move(prefix));
    c.endpoint = server_->endpoint();
    c.region = "eu-west-1";
    c.session_token = "the-token";
    c.force_path_style = true;
    return c;
  }

  // Static because the suite's set-up runs without a fixture object, and each test gets a new
  // fixture while the server stays.
  static inline async::Runtime* rt_ = nullptr;
  static inline testing::S3TestServer* server_ = nullptr;
};

TEST_F(S3WorkspaceSelection, AFileWrittenThroughTheWorkspaceReadsBackUnderItsPrefix) {
  auto ws = s3_selected_workspace(served("team/a"));
  ASSERT_NE(ws, nullptr);
  // The root joins bucket and prefix, here "ws" and "team/a".
  EXPECT_EQ(ws->workspace.root, "s3://ws/team/a");
  const auto path = WorkspacePath::from_normalized("notes/n.txt");
  rt_->block_on(ws->file_system->write_text(path, "hello\n"));
  EXPECT_EQ(rt_->block_on(ws->file_system->read_text(path)), "hello\n");

  // Another prefix is another workspace.
  auto other = s3_selected_workspace(served("team/b"));
  EXPECT_EQ(testing::error_of(*rt_, other->file_system->read_text(path)),
            "path not found: s3://ws/team/b/notes/n.txt");

  // The file exists under this prefix and only the token is missing, so the refusal can come from
  // nothing but the credentials.
  auto no_token = served("team/a");
  no_token.session_token.reset();
  const std::string refused =
      testing::error_of(*rt_, s3_selected_workspace(no_token)->file_system->read_text(path));
  EXPECT_NE(refused.find("SignatureDoesNotMatch"), std::string::npos) << refused;
}

// Reads the limits from a built backend because the conversion still passes 0 and unset on as
// different values; the backend is where they become the same default.
TEST(S3ConfigConversion, LimitsTakeTheirDefaultWhenAbsentZeroOrNegative) {
  struct Case {
    std::optional<std::int64_t> given;
    std::uint64_t read_bytes, objects, grep_bytes, concurrency;
  };
  // The last row uses 3, which differs from all four defaults, so a limit that was dropped on the
  // way would show.
  const std::vector<Case> cases = {
      {std::nullopt, 10'485'760, 500, 1'048'576, 8},
      {0, 10'485'760, 500, 1'048'576, 8},
      {-3, 10'485'760, 500, 1'048'576, 8},
      {3, 3, 3, 3, 3},
  };
  for (const Case& c : cases) {
    auto js = s3_selection_config("p");
    js.max_read_bytes = js.max_objects_scanned = js.max_grep_bytes_per_object = js.search_concurrency =
        c.given;
    auto backend = workspace::s3::S3WorkspaceBackend::create(s3_config_to_core(js));
    const std::string label = c.given ? std::to_string(*c.given) : "absent";
    EXPECT_EQ(backend->max_read_bytes(), c.read_bytes) << label;
    EXPECT_EQ(backend->max_objects_scanned(), c.objects) << label;
    EXPECT_EQ(backend->max_grep_bytes_per_object(), c.grep_bytes) << label;
    EXPECT_EQ(backend->search_concurrency(), c.concurrency) << label;
  }
}

// An unset switch has to act like false, and the can_search flag must agree with whether a search
// service is present.
TEST(S3ConfigConversion, SearchIsOfferedOnlyWhenEnabled) {
  for (const std::optional<bool> enabled :
       {std::optional<bool>(), std::optional(false), std::optional(true)}) {
    auto js = s3_selection_config("p");
    js.search_enabled = enabled;
    auto ws = s3_selected_workspace(js);
    const bool on = enabled.value_or(false);
    EXPECT_EQ(ws->can_search, on);
    EXPECT_EQ(ws->search != nullptr, on);
  }
}

}  // namespace
}  // namespace nyx::node
