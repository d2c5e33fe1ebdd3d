// Keys with "." or ".." segments: S3 keeps them as names, so they must never
// be resolved into another object, least of all one outside the prefix.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/log.hpp"
#include "core/workspace/s3/s3_backend.hpp"
#include "core/workspace/s3/s3_client.hpp"
#include "core/workspace/s3/s3_suite_test_support.hpp"
#include "net/http_client.hpp"
#include "testing/error_of.hpp"
#include "testing/s3_test_server.hpp"

namespace nyx::workspace::s3 {
namespace {

WorkspacePath dotted_path(std::string_view p) { return WorkspacePath::from_normalized(p); }

class S3DotSegments : public S3SuiteTest {
 protected:
  // Under "<base>": the workspace prefix "p" with one plain file, a secret
  // beside the prefix, and in "p" a key whose dot segments lead to the secret.
  S3DotSegments() {
    auto outside = S3WorkspaceBackend::create(config(base_));
    rt_->block_on(outside->write_text(dotted_path("other/secret.txt"), "TOP SECRET\n"));
    rt_->block_on(backend_->write_text(dotted_path("x/ok.txt"), "plain\n"));
    S3Client raw({"us-east-1", server_->endpoint(), true, testing::S3TestServer::kAccessKeyId,
                  testing::S3TestServer::kSecretAccessKey, std::nullopt});
    rt_->block_on(
        raw.put_object("ws", dotted_key_, "held under a dotted key SECRET\n", "text/plain", std::nullopt));
  }

  std::string error_of(auto op) { return testing::error_of(*rt_, std::move(op)); }

  const std::string base_ = "d/" + test_name();
  const std::string dotted_key_ = base_ + "/p/x/../../other/secret.txt";
  std::shared_ptr<S3WorkspaceBackend> backend_ = S3WorkspaceBackend::create(config(base_ + "/p"));
};

TEST_F(S3DotSegments, ListedKeysWithDotSegmentsAreSkippedWithAWarning) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);

  for (const std::string dir : {".", "x", "x/.", "x/../x/"}) {
    std::vector<std::string> found;
    for (const auto& p : rt_->block_on(backend_->glob({dir, "**/*"})).paths) found.push_back(p.as_str());
    EXPECT_EQ(found, std::vector<std::string>{"x/ok.txt"}) << dir;

    WorkspaceGrepRequest grep;
    grep.path = dir;
    grep.pattern = "SECRET|plain";
    grep.max_output_bytes = 10000;
    const auto out = rt_->block_on(backend_->grep(grep));
    EXPECT_EQ(out.output, ">x/ok.txt:1: plain\n") << dir;
    EXPECT_EQ(out.match_count, 1u) << dir;
  }

  std::vector<std::string> names;
  for (const auto& e : rt_->block_on(backend_->list_dir(dotted_path("x")))) names.push_back(e.name);
  EXPECT_EQ(names, std::vector<std::string>{"ok.txt"});

  const auto events = sink->events();
  ASSERT_FALSE(events.empty());
  const std::string bucket_key = "s3://ws/" + dotted_key_;
  for (const auto& e : events) {
    EXPECT_EQ(e.level, log::Level::Warn);
    EXPECT_TRUE(e.message == "Skipping S3 object " + bucket_key + ": its key has a '.' or '..' segment" ||
                e.message ==
                    "Skipping S3 object s3://ws/" + base_ + "/p/x/../: its key has a '.' or '..' segment")
        << e.message;
  }
}

TEST_F(S3DotSegments, PathsWithDotSegmentsAreRefusedBeforeAnyRequest) {
  const std::string refused =
      "' has a '.' or '..' segment; S3 object keys are used as written, so it is refused";
  for (const std::string p : {"x/../../other/secret.txt", "./x/ok.txt", "x/./ok.txt", "x/.."}) {
    EXPECT_EQ(error_of(backend_->read_text(dotted_path(p))), "invalid argument: Path '" + p + refused) << p;
    EXPECT_EQ(error_of(backend_->write_text(dotted_path(p), "overwritten")),
              "invalid argument: Path '" + p + refused)
        << p;
    EXPECT_EQ(error_of(backend_->list_dir(dotted_path(p))), "invalid argument: Path '" + p + refused) << p;
  }
  auto outside = S3WorkspaceBackend::create(config(base_));
  EXPECT_EQ(rt_->block_on(outside->read_text(dotted_path("other/secret.txt"))), "TOP SECRET\n");

  // Search roots are resolved, and may not climb out of the workspace.
  EXPECT_EQ(error_of(backend_->glob({"x/../..", "*"})),
            "Workspace boundary violation: path escapes workspace");
  WorkspaceGrepRequest grep;
  grep.path = "../other";
  grep.pattern = "SECRET";
  EXPECT_EQ(error_of(backend_->grep(grep)), "Workspace boundary violation: path escapes workspace");
}

// The key as sent is the key as listed: the dotted object itself reads back
// whole through the client, never as the object its segments point at.
TEST_F(S3DotSegments, TheClientSendsKeysAsWritten) {
  S3Client raw({"us-east-1", server_->endpoint(), true, testing::S3TestServer::kAccessKeyId,
                testing::S3TestServer::kSecretAccessKey, std::nullopt});
  auto object = rt_->block_on(raw.get_object("ws", dotted_key_));
  EXPECT_EQ(rt_->block_on(object.body->read_all()), "held under a dotted key SECRET\n");
}

}  // namespace
}  // namespace nyx::workspace::s3
