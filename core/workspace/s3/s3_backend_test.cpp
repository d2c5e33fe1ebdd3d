/*
 * Runs the S3 workspace backend end to end, from path mapping to error texts, on two kinds of
 * server. The suite fixture supplies a real S3 test server, and a second fixture scripts single
 * HTTP answers to reach refusals that such a server would not provoke. Each operation is a
 * coroutine that the test drives to its end with block_on, so steps inside a test happen strictly
 * in order. Tests on the suite server write below a prefix built from the test's name, which keeps
 * their objects apart in the shared bucket. Many checks compare whole error messages, so rewording
 * one in the backend means changing it here too.
 */
#include "core/workspace/s3/s3_backend.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/workspace/local_search.hpp"
#include "core/workspace/s3/s3_suite_test_support.hpp"
#include "core/workspace/services.hpp"
#include "testing/error_of.hpp"
#include "testing/gate.hpp"
#include "testing/http_server.hpp"
#include "testing/s3_test_server.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::workspace::s3 {
namespace {

using nyx::testing::S3TestServer;

WorkspacePath P(std::string_view p) { return WorkspacePath::from_normalized(p); }

class S3Backend : public S3SuiteTest {
 protected:
  // A backend on a prefix of its own for this test.
  std::shared_ptr<S3WorkspaceBackend> backend(std::function<void(S3BackendConfig&)> tweak = {}) {
    // The tweak runs on the finished suite configuration and before the backend is created, so it
    // can override any field, the prefix included.
    S3BackendConfig c = config(prefix_);
    if (tweak) tweak(c);
    return S3WorkspaceBackend::create(std::move(c));
  }
  void put(const std::shared_ptr<S3WorkspaceBackend>& b, const std::string& path, const std::string& text) {
    rt_->block_on(b->write_text(P(path), text));
  }
  std::string error_of(auto op) { return testing::error_of(*rt_, std::move(op)); }
  template <class T>
  WorkspaceError::Kind kind_of(boost::asio::awaitable<T> op) {
    try {
      rt_->block_on(std::move(op));
    } catch (const WorkspaceError& e) {
      return e.kind();
    }
    // ADD_FAILURE records the failure and carries on, because FAIL cannot be used in a function
    // that returns a value. The kind returned next is a filler: the test fails even if the caller
    // expected Backend.
    ADD_FAILURE() << "no WorkspaceError";
    return WorkspaceError::Kind::Backend;
  }

  std::string prefix_ = "/t/" + test_name() + "/";
};

TEST(S3Layout, KeysListPrefixesAndDefaults) {
  // Only slashes at the two ends are dropped. The inner double slash of "a//b" stays, because S3
  // keys are plain names and "a//b" is not the same key as "a/b".
  EXPECT_EQ(normalize_prefix("/team/ws/"), "team/ws");
  EXPECT_EQ(normalize_prefix("///"), "");
  EXPECT_EQ(normalize_prefix("a//b"), "a//b");

  S3BackendConfig c;
  c.bucket = "b";
  c.prefix = "/team/ws/";
  // Zero in a limit selects its default rather than "none" or "unlimited": the checks below expect
  // 10 MiB (10 * 1024 * 1024 = 10485760) per read, 500 objects, 1 MiB per searched object and 8
  // searches at once.
  c.max_read_bytes = c.max_objects_scanned = c.max_grep_bytes_per_object = c.search_concurrency = 0;
  auto b = S3WorkspaceBackend::create(c);
  EXPECT_EQ(b->key_for(P("src/a.rs")), "team/ws/src/a.rs");
  EXPECT_EQ(b->list_prefix_for(P("src")), "team/ws/src/");
  // The root's key has no final slash but its list prefix does. Without that slash a listing of
  // "team/ws" would also match keys of a sibling such as "team/ws2/a.txt".
  EXPECT_EQ(b->key_for(P(".")), "team/ws");
  EXPECT_EQ(b->list_prefix_for(P(".")), "team/ws/");
  EXPECT_EQ(b->max_read_bytes(), 10'485'760u);
  EXPECT_EQ(b->max_objects_scanned(), 500u);
  EXPECT_EQ(b->max_grep_bytes_per_object(), 1'048'576u);
  EXPECT_EQ(b->search_concurrency(), 8u);

  // With no prefix the root lists with an empty string, not "/": keys carry no leading slash, so
  // "/" would miss "a.txt".
  c.prefix = "";
  b = S3WorkspaceBackend::create(c);
  EXPECT_EQ(b->key_for(P("a.txt")), "a.txt");
  EXPECT_EQ(b->list_prefix_for(P(".")), "");

  // A name comes back only for an object directly below the prefix. Deeper keys, the bare prefix
  // itself (a directory marker) and keys outside the prefix all give nullopt.
  EXPECT_EQ(strip_file_name("p/a.txt", "p/"), "a.txt");
  EXPECT_EQ(strip_file_name("p/sub/x", "p/"), std::nullopt);
  EXPECT_EQ(strip_file_name("p/", "p/"), std::nullopt);
  EXPECT_EQ(strip_file_name("q/a", "p/"), std::nullopt);
}

TEST(S3Layout, DebugFormHidesTheSecretAndTheToken) {
  S3BackendConfig c;
  c.bucket = "b";
  c.access_key_id = "AKID";
  c.secret_access_key = "very-secret-key";
  c.session_token = "session-token-value";
  const std::string form = debug_form(c);
  // The key id must be visible. This also keeps the two absence checks from passing on an empty
  // string.
  EXPECT_NE(form.find("access_key_id: \"AKID\""), std::string::npos) << form;
  EXPECT_EQ(form.find("very-secret-key"), std::string::npos) << form;
  EXPECT_EQ(form.find("session-token-value"), std::string::npos) << form;
}

TEST_F(S3Backend, ReadWriteAndListThroughTheBucket) {
  auto b = backend();
  // The outcome holds bytes, then lines: "a\nb\n" is 4 bytes and 2 lines, and empty text is 0 and
  // 0. A last line without a newline still counts, as the {3, 1} for "two" further down shows.
  EXPECT_EQ(rt_->block_on(b->write_text(P("a.txt"), "a\nb\n")), (WorkspaceWriteOutcome{4, 2}));
  EXPECT_EQ(rt_->block_on(b->write_text(P("empty.txt"), "")), (WorkspaceWriteOutcome{0, 0}));
  put(b, "docs/new/file.md", "# hi\n");
  // s3rver finds a common prefix only through an object directly below it.
  put(b, "docs/index.md", "");
  put(b, "sub/x.txt", "x");
  put(b, "sub/y.txt", "y");
  EXPECT_EQ(rt_->block_on(b->read_text(P("a.txt"))), "a\nb\n");
  EXPECT_EQ(rt_->block_on(b->read_text(P("empty.txt"))), "");

  const auto root = rt_->block_on(b->list_dir(P(".")));
  // Directories first, then files, each in the server's order.
  EXPECT_EQ(root, (std::vector<WorkspaceDirEntry>{{"docs", 0, WorkspaceEntryKind::Directory},
                                                  {"sub", 0, WorkspaceEntryKind::Directory},
                                                  {"a.txt", 4, WorkspaceEntryKind::File},
                                                  {"empty.txt", 0, WorkspaceEntryKind::File}}));
  EXPECT_EQ(rt_->block_on(b->list_dir(P("docs"))),
            (std::vector<WorkspaceDirEntry>{{"new", 0, WorkspaceEntryKind::Directory},
                                            {"index.md", 0, WorkspaceEntryKind::File}}));

  // Missing things: a read of a missing object or of a directory, a listing of
  // nothing or of a file.
  const std::string base = "s3://ws/t/ReadWriteAndListThroughTheBucket";
  EXPECT_EQ(error_of(b->read_text(P("nope.txt"))), "path not found: " + base + "/nope.txt");
  EXPECT_EQ(kind_of(b->read_text(P("sub"))), WorkspaceError::Kind::NotFound);
  EXPECT_EQ(error_of(b->list_dir(P("nothing"))), "path not found: " + base + "/nothing");
  EXPECT_EQ(kind_of(b->list_dir(P("a.txt"))), WorkspaceError::Kind::NotFound);
}

TEST_F(S3Backend, EmptyBucketRootListsAsEmpty) {
  auto b = backend();
  // An empty listing is NotFound for a subdirectory but a plain empty result for the root, since a
  // new workspace has no object yet that could prove its root exists.
  EXPECT_TRUE(rt_->block_on(b->list_dir(P("."))).empty());
}

TEST_F(S3Backend, VersionedWritesConflictOnAStaleETag) {
  auto b = backend();
  put(b, "f.txt", "one");
  auto [text, version] = rt_->block_on(b->read_text_with_version(P("f.txt")));
  EXPECT_EQ(text, "one");
  // The version is the ETag with its quotes, the form that an If-Match header needs. Stripping
  // them would break the conditional write below.
  EXPECT_TRUE(version.starts_with("\"")) << version;
  EXPECT_EQ(rt_->block_on(b->write_text_if_version(P("f.txt"), "two", version)),
            (WorkspaceWriteOutcome{3, 1}));
  try {
    // The write just above changed the object and with it the ETag, so the same version is now
    // stale.
    rt_->block_on(b->write_text_if_version(P("f.txt"), "three", version));
    FAIL() << "no conflict";
  } catch (const WorkspaceError& e) {
    ASSERT_EQ(e.kind(), WorkspaceError::Kind::VersionConflict);
    const auto& c = std::get<WorkspaceVersionConflict>(e.detail());
    EXPECT_EQ(c.path, "s3://ws/t/VersionedWritesConflictOnAStaleETag/f.txt");
    EXPECT_EQ(c.expected, version);
    // The client's error carries only a status and a text, so the ETag now in force is not known
    // here.
    EXPECT_EQ(c.actual, std::nullopt);
  }
  // The refused write must leave the content of the last successful one.
  EXPECT_EQ(rt_->block_on(b->read_text(P("f.txt"))), "two");

  // An empty version is refused before any request.
  auto sink = std::make_shared<log::CaptureSink>();
  log::ScopedSink scoped(sink);
  EXPECT_EQ(error_of(b->write_text_if_version(P("f.txt"), "x", "")),
            "invalid argument: write_text_if_version requires a non-empty expected version (got empty); use "
            "write_text for unconditional writes");
  // An S3 call logs an event, so an empty sink shows that the refusal came before any call was
  // made.
  EXPECT_TRUE(sink->events().empty());

  // Through the services: the edit road reads with a version and loses the race.
  auto services = WorkspaceServices::from_s3_backend(b);
  auto [content, v] = rt_->block_on(services->read_for_edit(P("f.txt")));
  // An unconditional write between the read and the edit stands in for another writer and makes v
  // stale.
  put(b, "f.txt", "someone else");
  EXPECT_EQ(kind_of(services->write_for_edit(P("f.txt"), "mine", v)), WorkspaceError::Kind::VersionConflict);
}

TEST_F(S3Backend, ObjectsCrossBetweenTheBackendAndTheAwsSdk) {
  auto b = backend();
  const std::string key = "t/ObjectsCrossBetweenTheBackendAndTheAwsSdk/";
  // The SDK is an independent client. Going through it in both directions catches mistakes that
  // the backend would make alike when writing and reading, and so would never notice by itself.
  testing::run_s3_sdk_client(server_->endpoint(),
                             {"put", "ws", key + "from-sdk.txt", "written by the SDK\n"});
  EXPECT_EQ(rt_->block_on(b->read_text(P("from-sdk.txt"))), "written by the SDK\n");
  // The check mark takes three bytes in UTF-8, so length and payload hash have to count bytes, not
  // characters.
  put(b, "from-backend.txt", "written by the backend ✓\n");
  EXPECT_EQ(testing::run_s3_sdk_client(server_->endpoint(), {"get", "ws", key + "from-backend.txt"}),
            "written by the backend ✓\n");
}

TEST_F(S3Backend, AWrongSecretOrAMissingSessionTokenIsRefused) {
  auto b = backend([](S3BackendConfig& c) { c.secret_access_key = "wrong"; });
  // The object was never written, so the 403 also shows that a refused signature is not reported
  // as a missing path.
  const std::string e = error_of(b->read_text(P("x.txt")));
  EXPECT_TRUE(
      e.starts_with("Failed to read S3 object s3://ws/t/AWrongSecretOrAMissingSessionTokenIsRefused/x.txt: "
                    "service error: HTTP 403: SignatureDoesNotMatch"))
      << e;
  EXPECT_TRUE(error_of(b->write_text(P("x.txt"), "x")).starts_with("Failed to write S3 object")) << e;

  // A second server that demands a session token, with its own bucket and no objects shared with
  // the suite's server.
  S3TestServer with_token(rt_->executor(), {"ws"}, "the-token");
  S3BackendConfig c = config("p");
  c.endpoint = with_token.endpoint();
  c.session_token = "the-token";
  auto good = S3WorkspaceBackend::create(c);
  rt_->block_on(good->write_text(P("a.txt"), "ok"));
  EXPECT_EQ(rt_->block_on(good->read_text(P("a.txt"))), "ok");
  // The keys stay correct and only the token goes, yet the server answers with the same code as
  // for a wrong secret.
  c.session_token.reset();
  EXPECT_NE(error_of(S3WorkspaceBackend::create(c)->read_text(P("a.txt"))).find("SignatureDoesNotMatch"),
            std::string::npos);
}

TEST_F(S3Backend, SizeGuardAtTheLimitAndOneByteOver) {
  // The limit is inclusive: 10 bytes pass and 11 are refused.
  auto b = backend([](S3BackendConfig& c) { c.max_read_bytes = 10; });
  put(b, "ten.txt", "0123456789");
  put(b, "eleven.txt", "0123456789A");
  EXPECT_EQ(rt_->block_on(b->read_text(P("ten.txt"))), "0123456789");
  EXPECT_EQ(error_of(b->read_text(P("eleven.txt"))),
            "S3 object s3://ws/t/SizeGuardAtTheLimitAndOneByteOver/eleven.txt is 11 bytes, exceeds workspace "
            "max_read_bytes (10); raise S3BackendConfig::max_read_bytes if the read is legitimate");
  // The byte 0xFF never occurs in UTF-8. Writing it succeeds, as put would throw otherwise, and
  // only the read refuses it; at 3 bytes the size limit plays no part.
  put(b, "bad.txt", std::string("ok\xff", 3));
  EXPECT_TRUE(
      error_of(b->read_text(P("bad.txt")))
          .starts_with("S3 object s3://ws/t/SizeGuardAtTheLimitAndOneByteOver/bad.txt is not valid UTF-8: "));
}

TEST_F(S3Backend, CallEventsNameTheOperationAndTarget) {
  auto b = backend();
  auto sink = std::make_shared<log::CaptureSink>();
  {
    log::ScopedSink scoped(sink);
    put(b, "e.txt", "abc");
    rt_->block_on(b->read_text(P("e.txt")));
    rt_->block_on(b->list_dir(P(".")));
  }
  std::vector<std::string> seen;
  for (const auto& e : sink->events()) {
    // The sink takes events from every layer that logs, so other targets are skipped to leave just
    // the S3 calls.
    if (e.target != "nyx_code_core::workspace::s3") continue;
    ASSERT_EQ(e.message, "");
    std::vector<std::string> names;
    for (const auto& f : e.fields) names.push_back(f.name);
    // Compared as an ordered list, so the order of the fields is fixed along with their names.
    EXPECT_EQ(names, (std::vector<std::string>{"op", "bucket", "target", "bytes", "outcome", "duration_ms"}));
    seen.push_back(fmt::format("{} {} {} {}", log::field_text(*e.field("op")),
                               log::field_text(*e.field("target")), log::field_text(*e.field("bytes")),
                               log::field_text(*e.field("outcome"))));
  }
  const std::string k = "t/CallEventsNameTheOperationAndTarget/";
  // For the listing the bytes field holds 1, the number of entries found, not a size: the one
  // object there is 3 bytes long. Its target is the list prefix with the final slash.
  EXPECT_EQ(seen, (std::vector<std::string>{"s3.put_object " + k + "e.txt 3 ok",
                                            "s3.get_object " + k + "e.txt 3 ok",
                                            "s3.list_objects_v2 " + k + " 1 ok"}));
}

TEST_F(S3Backend, ServicesBundleOfferSearchOnlyWhenEnabled) {
  auto on = WorkspaceServices::from_s3_backend(backend());
  EXPECT_EQ(on->workspace.root, "s3://ws/t/ServicesBundleOfferSearchOnlyWhenEnabled");
  EXPECT_TRUE(on->can_read && on->can_write && on->can_search);
  EXPECT_FALSE(on->can_exec || on->can_git || on->has_code_intelligence);
  EXPECT_TRUE(on->versioned_file_system && on->search && !on->command_runner && !on->git && !on->text_reader);
  EXPECT_EQ(on->operation_timeout, std::chrono::nanoseconds(std::chrono::seconds(60)));
  // Switching search off has to clear the flag and the service pointer together, as callers may
  // look at either.
  auto off =
      WorkspaceServices::from_s3_backend(backend([](S3BackendConfig& c) { c.search_enabled = false; }));
  EXPECT_FALSE(off->can_search);
  EXPECT_EQ(off->search, nullptr);
  S3BackendConfig c = config("");
  EXPECT_EQ(WorkspaceServices::s3(c)->workspace.display_root, "s3://ws/");
  // ".." is resolved by the path resolver, before a key is formed. The client below it sends keys
  // as they are and would treat "a/../b" as an object of its own.
  EXPECT_EQ(off->path_resolver->normalize("a/../b").as_str(), "b");
}

// Scripted endpoints for what a compliant server never does.
class S3Scripted : public ::testing::Test {
 protected:
  std::shared_ptr<S3WorkspaceBackend> backend(std::uint64_t max_read = 0) {
    S3BackendConfig c;
    c.bucket = "b";
    c.prefix = "p";
    c.endpoint = server_.url();
    c.access_key_id = "k";
    c.secret_access_key = "s";
    // Path style puts the bucket into the path, which is why the routes below start with /b. Host
    // style would put the bucket name in front of the scripted server's host instead.
    c.force_path_style = true;
    c.max_read_bytes = max_read;
    return S3WorkspaceBackend::create(c);
  }
  async::Runtime rt_{{.worker_threads = 2}};
  testing::HttpServer server_;
};

TEST_F(S3Scripted, NoETagNoContentLengthAndAnOversizedBodyAreRefusedBeforeTheBody) {
  server_.route("GET", "/b/p/no-etag.txt", testing::Response::text(200, "hello"));
  auto streamed = testing::Response::streamed({{"hello"}});
  streamed.framing = testing::Framing::Chunked;
  // The ETag is present so that the missing length is the only reason left to refuse this answer.
  streamed.header("ETag", "\"e\"");
  server_.route("GET", "/b/p/chunked.txt", streamed);
  // The body is held back until the test ends: a read that waited for it would hang.
  auto hold = std::make_shared<testing::Gate>();
  testing::Response big = testing::Response::streamed({{"", {}, hold}, {std::string(100, 'x')}});
  big.framing = testing::Framing::ContentLength;
  big.header("ETag", "\"e\"");
  big.header("Content-Length", "100");
  server_.route("GET", "/b/p/big.txt", big);

  // The limit of 50 is far above the 5 bytes of "hello", so the first two refusals cannot come
  // from the size check. Only big.txt, which declares 100, reaches it.
  auto b = backend(50);
  EXPECT_EQ(testing::error_of(rt_, b->read_text(P("no-etag.txt"))),
            "S3 object s3://b/p/no-etag.txt returned no ETag; cannot use compare-and-swap writes against "
            "this endpoint");
  EXPECT_EQ(
      testing::error_of(rt_, b->read_text(P("chunked.txt"))),
      "S3 object s3://b/p/chunked.txt did not report Content-Length; refusing to read without a size guard. "
      "Check that the endpoint is S3-compliant.");
  EXPECT_EQ(testing::error_of(rt_, b->read_text(P("big.txt"))),
            "S3 object s3://b/p/big.txt is 100 bytes, exceeds workspace max_read_bytes (50); raise "
            "S3BackendConfig::max_read_bytes if the read is legitimate");
  // Lets the held answer finish, so that it is not still waiting when the fixture is torn down.
  hold->release();
}

TEST_F(S3Scripted, ABodyLongerThanItsContentLengthIsRefused) {
  // Chunked framing wins over the declared length, so the bytes can run past it.
  auto liar = testing::Response::streamed({{"hel"}, {"lo"}});
  liar.framing = testing::Framing::Chunked;
  liar.header("Transfer-Encoding", "chunked");
  // Declares 3 bytes while 5 arrive. The size guard judges the declared length, so without a check
  // during the read a body could grow past the limit unnoticed.
  liar.header("Content-Length", "3");
  liar.header("ETag", "\"e\"");
  server_.route("GET", "/b/p/liar.txt", liar);
  EXPECT_EQ(testing::error_of(rt_, backend()->read_text(P("liar.txt"))),
            "Failed to read S3 object body s3://b/p/liar.txt: the body is longer than its Content-Length");
}

TEST_F(S3Scripted, AListingAnswered404IsABackendFailure) {
  // A listing goes to the bucket's own URL, which in path style is /b without a final slash; the
  // prefix travels in the query.
  server_.route(
      "GET", "/b",
      testing::Response::text(404, "<Error><Code>NoSuchBucket</Code><Message>gone</Message></Error>"));
  try {
    rt_.block_on(backend()->list_dir(P(".")));
    FAIL();
  } catch (const WorkspaceError& e) {
    // A 404 on an object means the path is missing, but on a listing it means the bucket is, so it
    // must not surface as NotFound.
    EXPECT_EQ(e.kind(), WorkspaceError::Kind::Backend);
    EXPECT_STREQ(e.what(), "Failed to list S3 prefix s3://b/p/: service error: HTTP 404: NoSuchBucket: gone");
  }
}

}  // namespace
}  // namespace nyx::workspace::s3
