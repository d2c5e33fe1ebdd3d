/*
 * Exercises the remote git settings at two levels. The fixture tests run a configuration through
 * apply_workspace on top of a local directory and compare the failure text, while the conversion
 * test calls remote_git_config_to_core directly and reads the numbers back from a built backend.
 * Certificates and keys come from a PKI generated in a temporary directory.
 */
#include <gtest/gtest.h>

#include "base/fs/read_file.hpp"
#include "core/workspace/remote_git/remote_git_backend.hpp"
#include "core/workspace/services.hpp"
#include "sdk/node/options/js_failure_test_support.hpp"
#include "sdk/node/typed_providers/remote_git_config_conversion.hpp"
#include "sdk/node/typed_providers/workspace_selection.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_pki.hpp"

namespace nyx::node {
namespace {

// The smallest configuration used here, with no certificate files and no limits. The trailing
// slash matters to the conversion test: the core record keeps it and the backend drops it.
JsRemoteGitBackendConfig remote_git_js_config() {
  JsRemoteGitBackendConfig c;
  c.base_url = "https://127.0.0.1:9/";
  c.repo_id = "r1";
  c.bearer_token = "secret-token";
  return c;
}

class RemoteGitSelection : public ::testing::Test {
 protected:
  // The workspace failure for `config`, or "no error" with the remote git
  // server in place of the local git.
  std::string outcome(const JsRemoteGitBackendConfig& config) const {
    // ASSERT_NE returns from the enclosing function on failure, so it ends this lambda alone and
    // the lambda has to return void.
    return test::failure_of([&] {
      auto out =
          apply_workspace({}, JsWorkspaceBackend{"local", workspace_.path().string(), std::nullopt}, config);
      ASSERT_NE(out.workspace_backend, nullptr);
      EXPECT_TRUE(out.workspace_backend->can_git);
      // The remote server takes over git but offers no worktrees, while files are still served
      // from the local directory, so local_root stays set.
      EXPECT_EQ(out.workspace_backend->git_worktree, nullptr);
      EXPECT_TRUE(out.workspace_backend->local_root);
    });
  }

  // Members are built in declaration order, and pki_ writes into pki_dir_, so the directory has to
  // be declared first.
  testing::TempDir workspace_{"nyx-rg-ws"};
  testing::TempDir pki_dir_{"nyx-rg-pki"};
  testing::TestPki pki_ = testing::make_test_pki(pki_dir_.path());
};

TEST_F(RemoteGitSelection, ClientIdentityFilesAreCheckedWhenTheWorkspaceIsBuilt) {
  const std::string cert = pki_.client_cert.string();
  const std::string key = pki_.client_key.string();
  // Nothing is written under this name, so the read itself fails and the message carries the
  // system's error text.
  const std::string missing = (pki_dir_.path() / "missing.key").string();
  const std::string not_pem = pki_dir_.write("notes.txt", "not a certificate\n").string();
  struct Case {
    std::optional<std::string> cert;
    std::optional<std::string> key;
    std::string outcome;  // a prefix for the parse failures, whose tail is the TLS library's
  };
  const std::string parse_failure = "GenericFailure: with_remote_git: failed to parse mTLS PEM material ";
  // The rows run from no identity and a full pair, through each half alone, to an unreadable key,
  // a key that does not belong to the certificate, and text that is not PEM.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "no error"},
      {cert, key, "no error"},
      {cert, std::nullopt,
       "GenericFailure: with_remote_git: client_cert_pem was set without client_key_pem; both must be "
       "provided "
       "for mTLS"},
      {std::nullopt, key,
       "GenericFailure: with_remote_git: client_key_pem was set without client_cert_pem; both must be "
       "provided "
       "for mTLS"},
      {cert, missing,
       "GenericFailure: with_remote_git: failed to read mTLS client_key_pem at " + missing +
           ": No such file or directory (os error 2)"},
      {cert, pki_.stray_key.string(),
       parse_failure + "(cert=" + cert + ", key=" + pki_.stray_key.string() + "): "},
      {not_pem, not_pem, parse_failure + "(cert=" + not_pem + ", key=" + not_pem + "): "},
  };
  const std::string key_text = fs::read_file(pki_.client_key);
  for (const Case& c : cases) {
    auto config = remote_git_js_config();
    config.client_cert_pem = c.cert;
    config.client_key_pem = c.key;
    const std::string got = outcome(config);
    EXPECT_TRUE(got.starts_with(c.outcome)) << got;
    // A parse failure has to go on past the expected prefix, so a message that lost the TLS
    // library's reason fails here.
    if (c.outcome.starts_with(parse_failure)) EXPECT_GT(got.size(), c.outcome.size()) << got;
    // Neither the token nor key material is ever shown.
    EXPECT_EQ(got.find("secret-token"), std::string::npos) << got;
    // The file paths may appear in a message; this text from a PEM key's header line may not.
    EXPECT_EQ(got.find("PRIVATE KEY"), std::string::npos) << got;
  }
}

// Follows one value through both steps: -5 becomes 0 in the core record and the backend reports 0,
// not its default.
TEST(RemoteGitConversion, NegativeNumbersBecomeZeroAndZeroStays) {
  auto config = remote_git_js_config();
  auto absent = remote_git_config_to_core(config);
  EXPECT_EQ(absent.base_url, "https://127.0.0.1:9/");
  EXPECT_EQ(absent.repo_id, "r1");
  EXPECT_EQ(absent.bearer_token, "secret-token");
  EXPECT_FALSE(absent.request_timeout);  // the backend's 30 s
  auto defaults = workspace::remote_git::RemoteGitBackend::create(absent);
  EXPECT_EQ(defaults->max_diff_bytes(), 1'048'576u);
  EXPECT_EQ(defaults->max_log_entries(), 200u);
  EXPECT_EQ(defaults->base_url(), "https://127.0.0.1:9");

  struct Case {
    std::int64_t given;
    std::uint64_t taken;
  };
  for (const Case c : {Case{-5, 0}, Case{0, 0}, Case{2500, 2500}}) {
    config.request_timeout_ms = c.given;
    config.max_diff_bytes = c.given;
    config.max_log_entries = c.given;
    auto core = remote_git_config_to_core(config);
    // The timeout is optional, and an empty optional never equals a value, so this also proves
    // that a given 0 arrives as a set 0.
    EXPECT_EQ(core.request_timeout, std::chrono::milliseconds(c.taken)) << c.given;
    auto backend = workspace::remote_git::RemoteGitBackend::create(core);
    EXPECT_EQ(backend->max_diff_bytes(), c.taken) << c.given;
    EXPECT_EQ(backend->max_log_entries(), c.taken) << c.given;
  }
}

}  // namespace
}  // namespace nyx::node
