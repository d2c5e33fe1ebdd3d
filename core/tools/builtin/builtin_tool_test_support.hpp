#pragma once

// Running built-in tools in tests as the executor runs them once a call has
// passed its checks: execute with a context carrying the workspace services,
// over a temporary local directory or a prefix of the local S3 server.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "async/runtime.hpp"
#include "base/json/value.hpp"
#include "core/error/workspace_error.hpp"
#include "core/tools/tool.hpp"
#include "core/tools/tool_context.hpp"
#include "core/workspace/s3/s3_suite_test_support.hpp"
#include "core/workspace/services.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools::builtin::test {

inline ToolOutput run_tool(async::Runtime& rt, const Tool& tool, json::Value arguments,
                           std::shared_ptr<const workspace::WorkspaceServices> services) {
  ToolContext context;
  context.workspace_services = std::move(services);
  return rt.block_on(tool.execute(std::move(arguments), std::move(context)));
}

// A local workspace in a fresh temporary directory.
class LocalToolTest : public ::testing::Test {
 protected:
  ToolOutput run(const Tool& tool, json::Value arguments) {
    return run_tool(rt_, tool, std::move(arguments), services_);
  }
  // The display path of a workspace-relative path.
  std::string shown(const std::string& relative) const {
    return services_->display_path(workspace::WorkspacePath::from_normalized(relative));
  }

  async::Runtime rt_{{.worker_threads = 2}};
  nyx::testing::TempDir dir_;
  std::shared_ptr<const workspace::WorkspaceServices> services_ =
      workspace::WorkspaceServices::local(dir_.path());
  std::string root_ = services_->workspace.display_root;
};

// One S3 server for the suite; each test works under a prefix of its own,
// with the services a session on that prefix gets (versioned files, search,
// no text reader).
class S3ToolTest : public workspace::s3::S3SuiteTest {
 protected:
  ToolOutput run(const Tool& tool, json::Value arguments) {
    return run_tool(*rt_, tool, std::move(arguments), services_);
  }
  std::string shown(const std::string& relative) const {
    return services_->display_path(workspace::WorkspacePath::from_normalized(relative));
  }

  std::shared_ptr<const workspace::WorkspaceServices> services_ =
      workspace::WorkspaceServices::s3(config("/tools/" + test_name() + "/"));
};

// A versioned store holding "a\n" at version "v1" whose every write fails:
// another writer's version "v2" got there first, or (when `broken`) the disk
// is full. Keeps the versions the writes expected.
class FailingVersionedStore final : public workspace::WorkspaceFileSystemExt {
 public:
  boost::asio::awaitable<std::pair<std::string, std::string>> read_text_with_version(
      workspace::WorkspacePath) override {
    co_return std::pair<std::string, std::string>{"a\n", "v1"};
  }
  boost::asio::awaitable<workspace::WorkspaceWriteOutcome> write_text_if_version(
      workspace::WorkspacePath path, std::string, std::string expected) override {
    expected_versions.push_back(expected);
    if (broken) throw workspace::WorkspaceError::backend("disk full");
    throw workspace::WorkspaceError::version_conflict({path.as_str(), expected, "v2"});
  }
  std::vector<std::string> expected_versions;
  bool broken = false;
};

// `services` with `store` as their versioned files.
inline std::shared_ptr<const workspace::WorkspaceServices> with_versioned_store(
    const workspace::WorkspaceServices& services, std::shared_ptr<workspace::WorkspaceFileSystemExt> store) {
  auto out = std::make_shared<workspace::WorkspaceServices>(services);
  out->versioned_file_system = std::move(store);
  return out;
}

}  // namespace nyx::tools::builtin::test
