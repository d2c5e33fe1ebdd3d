/*
 * Checks the JSON and debug forms of ToolErrorKind, what its reader accepts and refuses, and its
 * derivation from workspace errors. Each test walks a table of cases under a scoped trace, so a
 * failure names its case. Error messages are compared in full, which makes their wording part of
 * what is tested.
 */
#include "core/events/tool_error_kind.hpp"

#include <gtest/gtest.h>

#include "core/error/workspace_error.hpp"
#include "testing/json_record.hpp"

namespace nyx::events {
namespace {

using K = ToolErrorKind;

// Takes each kind through both output paths and back. A new kind needs a row here, and one with an
// optional field needs two, since the empty and the set value print differently: null against a
// value in JSON, None against Some(...) in debug text.
TEST(ToolErrorKind, WrittenFormsRoundTripAndDebugText) {
  struct Case {
    K kind;
    // Serves twice, as the text expected from the writer and as the input for the reader.
    const char* written;
    const char* debug;
  };
  const Case cases[] = {
      {K::VersionConflict{"a.rs", "v1", std::nullopt},
       R"({"type":"version_conflict","path":"a.rs","expected":"v1","actual":null})",
       R"(VersionConflict { path: "a.rs", expected: "v1", actual: None })"},
      {K::VersionConflict{"a.rs", "v1", "v2"},
       R"({"type":"version_conflict","path":"a.rs","expected":"v1","actual":"v2"})",
       R"(VersionConflict { path: "a.rs", expected: "v1", actual: Some("v2") })"},
      {K::RemoteGitConflict{"409", "stale"},
       R"({"type":"remote_git_conflict","code":"409","message":"stale"})",
       R"(RemoteGitConflict { code: "409", message: "stale" })"},
      {K::NotFound{"a"}, R"({"type":"not_found","path":"a"})", R"(NotFound { path: "a" })"},
      {K::InvalidArgument{"say \"x\"\n"}, R"({"type":"invalid_argument","message":"say \"x\"\n"})",
       R"(InvalidArgument { message: "say \"x\"\n" })"},
      {K::Unsupported{"no"}, R"({"type":"unsupported","message":"no"})", R"(Unsupported { message: "no" })"},
      {K::Timeout{"bash", 30000}, R"({"type":"timeout","op":"bash","duration_ms":30000})",
       R"(Timeout { op: "bash", duration_ms: 30000 })"},
      {K::Cancelled{"grep"}, R"({"type":"cancelled","op":"grep"})", R"(Cancelled { op: "grep" })"},
      {K::PartialFailure{1, 3}, R"({"type":"partial_failure","failed":1,"total":3})",
       "PartialFailure { failed: 1, total: 3 }"},
      {K::RateLimited{std::nullopt}, R"({"type":"rate_limited","retry_after_ms":null})",
       "RateLimited { retry_after_ms: None }"},
      {K::RateLimited{1500}, R"({"type":"rate_limited","retry_after_ms":1500})",
       "RateLimited { retry_after_ms: Some(1500) }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(testing::record_text(c.kind), c.written);
    // The first round trip goes through text, the next through a generic value, whose members may
    // come in another order than the writer's.
    EXPECT_EQ(json::from_text<K>(c.written), c.kind);
    EXPECT_EQ(K::from_json(c.kind.to_value()), c.kind);
    EXPECT_EQ(c.kind.debug_text(), c.debug);
  }
}

// Feeds hand-written JSON to the reader, covering spellings the writer never produces: integer
// tags, arrays, left-out optional fields and unknown members.
TEST(ToolErrorKind, Reading) {
  struct Case {
    const char* input;
    const char* outcome;  // the kind written back, or the error
  };
  // Index 2 is not_found and 7 is partial_failure, so these rows pin the order of the
  // alternatives; 9 and -1 lie just outside the range. "Timeout" fails because tags are the
  // lower-case names. The repeated "op" is reported with a text position, column 31, where the
  // second key's closing quote stands. The two array rows of length 2 differ: one lacks a field,
  // the other has one too many.
  const Case cases[] = {
      {R"({"path":"a","type":2})", R"({"type":"not_found","path":"a"})"},
      {R"({"type":"version_conflict","path":"a","expected":"v1"})",
       R"({"type":"version_conflict","path":"a","expected":"v1","actual":null})"},
      {R"({"type":"rate_limited"})", R"({"type":"rate_limited","retry_after_ms":null})"},
      {R"({"type":"timeout","op":"x","duration_ms":5,"hint":"ignored"})",
       R"({"type":"timeout","op":"x","duration_ms":5})"},
      {R"(["partial_failure",1,2])", R"({"type":"partial_failure","failed":1,"total":2})"},
      {R"([7,1,2])", R"({"type":"partial_failure","failed":1,"total":2})"},
      {R"({"type":9,"path":"a"})", "invalid value: integer `9`, expected variant index 0 <= i < 9"},
      {R"({"type":-1})", "invalid value: integer `-1`, expected variant index 0 <= i < 9"},
      {R"({"type":"Timeout","op":"x","duration_ms":5})",
       "unknown variant `Timeout`, expected one of `version_conflict`, `remote_git_conflict`, `not_found`, "
       "`invalid_argument`, `unsupported`, `timeout`, `cancelled`, `partial_failure`, `rate_limited`"},
      {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"type":"timeout","op":"x"})", "missing field `duration_ms`"},
      {R"({"type":"timeout","op":"x","op":"y","duration_ms":1})", "duplicate field `op` at line 1 column 31"},
      {R"({"path":"a"})", "missing field `type`"},
      {"[]", "missing field `type`"},
      {R"(["version_conflict","a","v1"])",
       "invalid length 2, expected struct variant ToolErrorKind::VersionConflict with 3 elements"},
      {R"(["not_found","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"("not_found")", "invalid type: string \"not_found\", expected internally tagged enum ToolErrorKind"},
      {R"({"type":"partial_failure","failed":1.0,"total":2})",
       "invalid type: floating point `1.0`, expected u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string outcome;
    try {
      // Writing the parsed kind back lets success and failure be compared as plain strings in one
      // column.
      outcome = testing::record_text(json::from_text<K>(c.input));
    } catch (const json::Error& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

// Covers the workspace errors that have a typed counterpart and one, the backend failure, that has
// none.
TEST(ToolErrorKind, FromWorkspaceError) {
  using W = workspace::WorkspaceError;
  using namespace std::chrono_literals;
  struct Case {
    W error;
    std::optional<K> kind;
  };
  // The two timeouts show the unit conversion: 2500ms passes through as 2500, while 999999ns is
  // one nanosecond short of a millisecond and so gives 0. The version conflict appears with and
  // without the found version, because that optional must be carried over as it is.
  const Case cases[] = {
      {W::not_found("a.rs"), K::NotFound{"a.rs"}},
      {W::version_conflict({"a.rs", "v1", "v2"}), K::VersionConflict{"a.rs", "v1", "v2"}},
      {W::version_conflict({"a.rs", "v1", std::nullopt}), K::VersionConflict{"a.rs", "v1", std::nullopt}},
      {W::remote_git_conflict({"409", "stale"}), K::RemoteGitConflict{"409", "stale"}},
      {W::invalid_argument("bad"), K::InvalidArgument{"bad"}},
      {W::timeout("read", 2500ms), K::Timeout{"read", 2500}},
      {W::timeout("read", 999999ns), K::Timeout{"read", 0}},
      {W::unsupported("symlinks"), K::Unsupported{"symlinks"}},
      {W::backend("disk on fire"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.what());
    // Compares optionals, so a kind where none is expected fails just as a wrong kind does.
    EXPECT_EQ(K::from_workspace_error(c.error), c.kind);
  }
}

}  // namespace
}  // namespace nyx::events
