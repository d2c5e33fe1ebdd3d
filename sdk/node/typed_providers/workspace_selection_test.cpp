/*
 * Checks how the kind strings and configuration fields given by a host end up in the session
 * options. Kinds match exactly, case included, and an empty kind means the default one. The two
 * selections treat an unknown kind differently: apply_security_provider leaves the provider null
 * and logs the kind, while apply_workspace fails with a message. Each call starts from default
 * options, so whatever a test finds set was put there by that call.
 */
#include "sdk/node/typed_providers/workspace_selection.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "core/workspace/services.hpp"
#include "sdk/node/options/js_failure_test_support.hpp"
#include "sdk/node/typed_providers/security_selection.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::node {
namespace {

using agent_api::SessionOptions;

JsS3BackendConfig workspace_selection_s3() {
  JsS3BackendConfig c;
  c.access_key_id = "AK";
  c.secret_access_key = "SK";
  c.bucket = "b";
  c.prefix = "p";
  return c;
}

TEST(SecuritySelection, DefaultOrEmptyKindInstallsTheProviderAnyOtherIsOnlyLogged) {
  for (const std::string kind : {"default", ""}) {
    EXPECT_NE(apply_security_provider({}, {kind}).security_provider, nullptr) << kind;
  }
  // The sink goes in after the accepted kinds have run, so the two events counted below belong to
  // the refused ones.
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  for (const std::string kind : {"Default", "custom"}) {
    EXPECT_EQ(apply_security_provider({}, {kind}).security_provider, nullptr) << kind;
  }
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(log::field_text(*events[0].field("kind")), "Default");
  EXPECT_EQ(log::field_text(*events[1].field("kind")), "custom");
}

TEST(WorkspaceSelection, LocalAndS3KindsBuildTheirWorkspace) {
  testing::TempDir dir("nyx-ws-select");
  // The backend's root is compared with the resolved path, since a temporary directory may be
  // reached through a symbolic link.
  const auto root = std::filesystem::canonical(dir.path());
  for (const std::string kind : {"local", ""}) {
    // The S3 settings are passed along to show that a local kind takes no notice of them.
    auto out = apply_workspace({}, JsWorkspaceBackend{kind, dir.path().string(), workspace_selection_s3()},
                               std::nullopt);
    ASSERT_NE(out.workspace_backend, nullptr) << kind;
    EXPECT_EQ(out.workspace_backend->local_root, root) << kind;
    EXPECT_TRUE(out.workspace_backend->can_exec) << kind;
  }
  auto s3 = apply_workspace({}, JsWorkspaceBackend{"s3", "/ignored", workspace_selection_s3()}, std::nullopt);
  ASSERT_NE(s3.workspace_backend, nullptr);
  EXPECT_EQ(s3.workspace_backend->workspace.root, "s3://b/p");
  EXPECT_FALSE(s3.workspace_backend->local_root);
  EXPECT_FALSE(s3.workspace_backend->can_exec);

  EXPECT_EQ(apply_workspace({}, std::nullopt, std::nullopt).workspace_backend, nullptr);
}

TEST(WorkspaceSelection, DescriptionsThatNameNoWorkspaceAreRefused) {
  struct Case {
    std::optional<JsWorkspaceBackend> backend;
    std::optional<JsRemoteGitBackendConfig> remote_git;
    std::string failure;
  };
  // The first case has S3 settings but no root, and the third a root but no S3 settings: neither
  // field stands in for the other.
  const std::vector<Case> cases = {
      {JsWorkspaceBackend{"local", std::nullopt, workspace_selection_s3()}, std::nullopt,
       "LocalWorkspaceBackend requires a root path"},
      {JsWorkspaceBackend{"", std::nullopt, std::nullopt}, std::nullopt,
       "LocalWorkspaceBackend requires a root path"},
      {JsWorkspaceBackend{"s3", "/r", std::nullopt}, std::nullopt,
       "S3WorkspaceBackend requires the `s3` configuration field"},
      {JsWorkspaceBackend{"Local", "/r", std::nullopt}, std::nullopt,
       "Unsupported workspace backend kind 'Local'"},
      {JsWorkspaceBackend{"S3", std::nullopt, workspace_selection_s3()}, std::nullopt,
       "Unsupported workspace backend kind 'S3'"},
      {JsWorkspaceBackend{"git", "/r", std::nullopt}, std::nullopt,
       "Unsupported workspace backend kind 'git'"},
      {std::nullopt, JsRemoteGitBackendConfig{"http://127.0.0.1:1", "r1"},
       "remoteGit requires workspaceBackend to be set; pass a LocalWorkspaceBackend or S3WorkspaceBackend "
       "alongside it"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::failure_of([&] { apply_workspace({}, c.backend, c.remote_git); }),
              "GenericFailure: " + c.failure);
  }
}

}  // namespace
}  // namespace nyx::node
