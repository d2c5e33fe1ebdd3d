#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "async/runtime.hpp"
#include "core/workspace/s3/s3_backend.hpp"
#include "testing/s3_test_server.hpp"

namespace nyx::workspace::s3 {

// One s3rver process for a whole test suite, on bucket "ws"; each test works
// under a prefix of its own.
class S3SuiteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rt_ = new async::Runtime({.worker_threads = 2});
    server_ = new nyx::testing::S3TestServer(rt_->executor(), {"ws"});
  }
  static void TearDownTestSuite() {
    delete server_;
    delete rt_;
  }

  // A searchable, path-style configuration for the suite's server.
  static S3BackendConfig config(std::string prefix) {
    S3BackendConfig c;
    c.bucket = "ws";
    c.prefix = std::move(prefix);
    c.endpoint = server_->endpoint();
    c.access_key_id = nyx::testing::S3TestServer::kAccessKeyId;
    c.secret_access_key = nyx::testing::S3TestServer::kSecretAccessKey;
    c.force_path_style = true;
    c.search_enabled = true;
    return c;
  }
  static std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

  static inline async::Runtime* rt_ = nullptr;
  static inline nyx::testing::S3TestServer* server_ = nullptr;
};

}  // namespace nyx::workspace::s3
