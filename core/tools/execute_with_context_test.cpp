/*
 * Runs fake echo tools through the registry and checks what comes out: capped text, stored
 * artifacts, merged metadata, compacted changes and trace events. Each fixture builds a registry
 * of its own, so tests do not see each other's artifacts. Within a test the calls block one after
 * another, and later checks read what earlier calls stored or recorded. Many expected texts are
 * spelled out, so a changed message, key or id fails here. The last test covers the head-and-tail
 * cut by itself.
 */
#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "base/encoding/sha256.hpp"
#include "base/json/parser.hpp"
#include "core/tools/bounded_head_tail.hpp"
#include "core/tools/fake_tool_test_support.hpp"
#include "core/tools/record_tool_result.hpp"
#include "core/tools/tool_registry.hpp"
#include "core/trace/in_memory_trace_sink.hpp"
#include "core/workspace/services.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools {
namespace {

using test_support::echo;

// Members are destroyed in reverse order, so the registry goes before the runtime and before the
// directory it was given.
struct ExecutionFixture {
  testing::TempDir dir;
  async::Runtime rt{{.worker_threads = 1}};
  std::shared_ptr<ToolRegistry> reg;
  trace::InMemoryTraceSink sink;

  // max_bytes limits the artifact store. The default is 16 MiB; a test passes less to exceed it
  // with a modest output.
  explicit ExecutionFixture(std::size_t max_bytes = 16'777'216) {
    reg = ToolRegistry::with_artifact_limits_and_workspace_services(
        dir.path(), 256, max_bytes, workspace::WorkspaceServices::local(dir.path()));
    // The registry records into a copy of sink while the tests read the member, which works only
    // because copies share their events.
    reg->set_trace_sink(std::make_shared<trace::InMemoryTraceSink>(sink));
    // The last two names contain a dot and a two-byte character, to check how such names appear in
    // artifact references.
    for (auto n : {"read", "edit", "program", "mcp__db__query.sql", "t\xc3\xa9st"})
      reg->register_tool(echo(n));
  }
  ToolResult run(std::string name, json::Value args) {
    return rt.block_on(reg->execute_with_context(std::move(name), std::move(args), reg->context()));
  }
};

TEST(ExecuteWithContext, OutputCap) {
  ExecutionFixture f;
  ScopedToolResultCapture telemetry;
  // 102,400 bytes is the largest output that passes whole; one byte more brings the cut, the
  // notice and the artifact.
  auto whole = f.run("read", {{"repeat", 102'400}});
  EXPECT_EQ(whole.output.size(), 102'400u);
  EXPECT_FALSE(whole.metadata);

  auto capped = f.run("read", {{"repeat", 102'401}});
  // The id is a literal, so the test also requires that the same tool name and text give the same
  // id in every run.
  const std::string uri = "nyx://tool-output/read/3d8a97d552748668";
  EXPECT_EQ(capped.output,
            std::string(102'400, 'x') +
                "\n\n[tool output truncated: showing the first 102400 of 102401 bytes. Full output "
                "artifact: " +
                uri + ". Use narrower arguments such as offset/limit or filtering when possible.]");
  EXPECT_EQ(json::to_string(*capped.metadata),
            R"({"artifact":{"artifact_id":"tool-output:read:3d8a97d552748668","artifact_uri":")" + uri +
                R"(","original_bytes":102401,"shown_bytes":102400}})");
  auto stored = f.reg->artifact_store().get(uri);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->content, std::string(102'401, 'x'));
  EXPECT_EQ(stored->tool_name, "read");
  ASSERT_EQ(telemetry.records().size(), 2u);
  // A truncated output still counts as a success in the telemetry.
  EXPECT_TRUE(telemetry.records()[1].success);

  // A cut inside a two-byte character steps back before it.
  std::string text = std::string(102'399, 'a') + "\xc3\xa9" + "zz";
  // The limit falls between the two bytes of the character, so only the 102,399 bytes before it
  // are shown. The total is 102,399 + 2 + 2 = 102,403.
  auto multibyte = f.run("read", {{"content", text}});
  EXPECT_EQ(multibyte.output.substr(102'398, 67),
            "a\n\n[tool output truncated: showing the first 102399 of 102403 bytes");

  // Names in references; metadata merging.
  auto sql = f.run("mcp__db__query.sql", {{"repeat", 102'401}, {"metadata", "plain"}});
  EXPECT_EQ((*sql.metadata)["artifact"]["artifact_id"].get<std::string>().rfind(
                "tool-output:mcp__db__query_sql:", 0),
            0u);
  // Metadata that is not an object has no room for an "artifact" key, so the old value moves under
  // a key of its own. An object, as in the next call, keeps its members beside the new one.
  EXPECT_EQ((*sql.metadata)["previous_metadata"], "plain");
  auto accented = f.run("t\xc3\xa9st", {{"repeat", 102'401}, {"metadata", {{"keep", 1}}}});
  EXPECT_EQ(
      (*accented.metadata)["artifact"]["artifact_uri"].get<std::string>().rfind("nyx://tool-output/t_st/", 0),
      0u);
  EXPECT_EQ((*accented.metadata)["keep"], 1);
}

TEST(ExecuteWithContext, OversizedOutputKeepsEarlierArtifacts) {
  ExecutionFixture f(200'000);
  // 150,000 bytes is over the output cap but fits the store's 200,000; the 250,000 of the next
  // call exceed both.
  auto first = f.run("read", {{"repeat", 150'000}});
  auto huge = f.run("read", {{"repeat", 250'000}});
  // The store keeps the earlier artifact instead of emptying itself, and
  // nothing names the huge output's artifact, which was never kept.
  EXPECT_TRUE(f.reg->artifact_store().get((*first.metadata)["artifact"]["artifact_uri"].get<std::string>()));
  EXPECT_EQ(huge.output, std::string(102'400, 'x') +
                             "\n\n[tool output truncated: showing the first 102400 of 250000 bytes. The full "
                             "output was too large to keep. Use narrower arguments such as offset/limit or "
                             "filtering when possible.]");
  EXPECT_FALSE(huge.metadata);
  // Works out the id the huge output would have had, to show that nothing is stored under it.
  EXPECT_FALSE(
      f.reg->artifact_store().get(tool_output_artifact("read", std::string(250'000, 'x'), 0).artifact_uri));
  // Metadata of the tool's own stays as it was.
  auto kept = f.run("read", {{"repeat", 250'000}, {"metadata", {{"keep", 1}}}});
  EXPECT_EQ(kept.metadata, (json::Value{{"keep", 1}}));
}

TEST(ExecuteWithContext, UnknownToolsFailuresAndTraces) {
  ExecutionFixture f;
  auto unknown = f.run("nope", json::Value::object());
  EXPECT_EQ(unknown.output, "Unknown tool: nope");
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_THROW(f.run("read", {{"throw", "boom"}}), std::runtime_error);
  auto failed = f.run("read", {{"content", "no"}, {"success", false}});
  EXPECT_EQ(failed.exit_code, 1);
  f.run("program", {{"metadata", {{"trace", {{"program_name", "p"}}}}}});

  auto events = f.sink.events();
  // Four calls give four events: one for the unknown name, none for the call that threw, one for
  // the failed call and two for "program".
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "nope");
  EXPECT_FALSE(events[0].success);
  // The message "Unknown tool: nope" is 14 + 4 = 18 bytes long.
  EXPECT_EQ(events[0].output_bytes, 18u);
  EXPECT_EQ(events[1].name, "read");
  EXPECT_EQ(events[1].exit_code, 1);
  EXPECT_EQ(events[2].kind, trace::TraceEventKind::ToolExecution);
  EXPECT_EQ(events[3].kind, trace::TraceEventKind::ProgramExecution);
  // The details come from the "trace" member of the tool's metadata.
  EXPECT_EQ(events[3].details->at("program_name"), "p");
}

TEST(ExecuteWithContext, ChangeCompaction) {
  ExecutionFixture f;
  auto change_of = [&](json::Value metadata) {
    return *f.run("edit", {{"metadata", std::move(metadata)}}).metadata;
  };
  // Together 70,000 bytes, just past the 65,536 that stay whole. A newline at every hundredth byte
  // makes 400 and 300 lines, the counts in the hunk header expected below.
  std::string before(40'000, 'b'), after(30'000, 'a');
  for (std::size_t i = 99; i < before.size(); i += 100) before[i] = '\n';
  for (std::size_t i = 99; i < after.size(); i += 100) after[i] = '\n';

  auto m = change_of({{"before", before}, {"after", after}, {"file", "x"}});
  const auto& c = m["change"];
  EXPECT_EQ(c["compacted"], true);
  EXPECT_EQ(c["diff_omitted"], false);
  EXPECT_TRUE(c["unified_diff"].is_string());
  EXPECT_EQ(c["unified_diff"].get<std::string>().rfind("--- before\n+++ after\n@@ -1,400 +1,300 @@\n", 0),
            0u);
  EXPECT_EQ(c["before"]["bytes"], 40'000);
  EXPECT_EQ(c["before"]["sha256"], encoding::sha256_hex(before));
  const auto before_uri = c["before"]["artifact"]["artifact_uri"].get<std::string>();
  EXPECT_EQ(before_uri.rfind("nyx://tool-output/edit-before/", 0), 0u);
  EXPECT_EQ(c["after"]["artifact"]["artifact_id"].get<std::string>().rfind("tool-output:edit-after:", 0), 0u);
  // The stored entry names the tool itself, although the reference is labelled edit-before.
  EXPECT_EQ(f.reg->artifact_store().get(before_uri)->tool_name, "edit");
  EXPECT_EQ(f.reg->artifact_store().get(before_uri)->content, before);
  EXPECT_EQ(m["before"], bounded_head_tail(before, 8192));
  EXPECT_EQ(m["file"], "x");
  // The tool's own output was short; the artifacts of the change are named only inside "change".
  EXPECT_FALSE(m.contains("artifact"));

  // Equal texts of 80,000 bytes together are still compacted, and their diff is an empty string,
  // not null.
  auto same = change_of({{"before", before}, {"after", before}});
  EXPECT_EQ(same["change"]["compacted"], true);
  EXPECT_EQ(same["change"]["unified_diff"], "");

  // 1,200,000 bytes is beyond the 1,048,576 up to which a diff is computed, so the null comes with
  // diff_omitted set.
  auto huge = change_of({{"before", std::string(600'000, 'x')}, {"after", std::string(600'000, 'y')}});
  EXPECT_EQ(huge["change"]["compacted"], true);
  EXPECT_TRUE(huge["change"]["unified_diff"].is_null());
  EXPECT_EQ(huge["change"]["diff_omitted"], true);

  // Exactly 65,536 bytes together, so the limit itself still counts as small: whole texts, null
  // artifacts and no diff, yet sizes and hashes are given.
  auto edge = change_of({{"before", std::string(30'000, 'x')}, {"after", std::string(35'536, 'y')}});
  EXPECT_EQ(json::to_string(edge["change"]),
            R"({"after":{"artifact":null,"bytes":35536,"sha256":")" +
                encoding::sha256_hex(std::string(35'536, 'y')) +
                R"("},"before":{"artifact":null,"bytes":30000,"sha256":")" +
                encoding::sha256_hex(std::string(30'000, 'x')) +
                R"("},"compacted":false,"diff_omitted":false,"unified_diff":null})");
  EXPECT_EQ(edge["before"].get<std::string>().size(), 30'000u);

  // A value that is not a string, or neither key at all, leaves the metadata without a "change".
  EXPECT_FALSE(change_of({{"before", 5}}).contains("change"));
  EXPECT_FALSE(change_of({{"other", "x"}}).contains("change"));
  // One side is enough for a "change"; the absent side is null.
  EXPECT_TRUE(change_of({{"after", "only"}})["change"]["before"].is_null());
}

TEST(BoundedHeadTail, KeepsBothEnds) {
  // 10,000 bytes against a limit of 8,192: half the limit, 4,096, is kept at each end, which
  // leaves 1,808 to omit.
  const std::string text = std::string(4096, 'h') + std::string(1808, 'm') + std::string(4096, 't');
  EXPECT_EQ(
      bounded_head_tail(text, 8192),
      std::string(4096, 'h') + "\n\n... [1808 bytes omitted from middle] ...\n\n" + std::string(4096, 't'));
  EXPECT_EQ(bounded_head_tail("short", 8192), "short");
  // Cuts step outwards over a two-byte character on each side.
  const std::string accents =
      "a\xc3\xa9\xc3\xa9"
      "b";  // a é é b: 6 bytes
  // Two bytes at each end would split both accented characters, so each end shrinks to one byte
  // and 6 - 2 = 4 bytes are omitted.
  EXPECT_EQ(bounded_head_tail(accents, 4), "a\n\n... [4 bytes omitted from middle] ...\n\nb");
}

}  // namespace
}  // namespace nyx::tools
