/*
 * Tests MCP tools from their annotations up to a complete agent run. The first tests check the
 * confirmation rule and the tool name rule without a server. The wrapper tests start a small Node
 * server over stdio and call it through the manager, covering good results, errors reported by the
 * tool and a lost connection. The last test joins a scripted model server to the "everything" MCP
 * server: the model's first turn asks for two tools, the loop runs them, and the second request
 * shows what the model was given back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/encoding/base64.hpp"
#include "base/log.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/turn_test_support.hpp"
#include "core/llm/openai/client.hpp"
#include "core/mcp/confirmation_rule.hpp"
#include "core/mcp/manager.hpp"
#include "core/mcp/tool_wrapper.hpp"
#include "core/tools/offered_tool_name.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/tools/tool_registry.hpp"
#include "core/workspace/services.hpp"
#include "testing/allow_all_permissions.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/llm/openai_stream_turns.hpp"
#include "testing/scoped_env.hpp"
#include "testing/source_root.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::mcp {
namespace {

// Builds the tool through from_json, so the cases also exercise its parsing. A null argument
// leaves the key out altogether.
McpTool tool_with(const char* annotations, const char* meta = nullptr) {
  json::Value v = {{"name", "t"}, {"inputSchema", {{"type", "object"}}}};
  if (annotations) v["annotations"] = json::Value::parse(annotations);
  if (meta) v["_meta"] = json::Value::parse(meta);
  return McpTool::from_json(v);
}

// A tool escapes confirmation only when it is marked read-only and closed-world, is not marked
// destructive, and carries no risk entry that speaks against it.
TEST(McpConfirmationRule, Table) {
  // Kept without braces so that a case can append further keys before closing the object.
  const std::string safe = R"("readOnlyHint": true, "openWorldHint": false)";
  struct Case {
    const char* what;
    std::string annotations;  // empty: none
    const char* meta;
    bool confirm;
  };
  // Harmless metadata cannot make up for missing annotations, and an absent openWorldHint counts
  // as open. Risk keys and values match whatever their case, and spaces around a value are
  // ignored. One "write" in an array is enough to ask, and an empty array does not ask, but an
  // empty string, null, a number or an object does.
  const Case cases[] = {
      {"no annotations, harmless meta", "", R"({"risk": "read"})", true},
      {"read-only and closed", "{" + safe + "}", nullptr, false},
      {"open world absent", R"({"readOnlyHint": true})", nullptr, true},
      {"destructive", "{" + safe + R"(, "destructiveHint": true})", nullptr, true},
      {"risk key normalised", "{" + safe + "}", R"({"RISK": "  Read-Only "})", false},
      {"array with write", "{" + safe + "}", R"({"nyx/risk": ["read", "write"]})", true},
      {"empty array", "{" + safe + "}", R"({"nyx.risk": []})", false},
      {"empty string", "{" + safe + "}", R"({"x-nyx-risk": ""})", true},
      {"null", "{" + safe + "}", R"({"risk": null})", true},
      {"number", "{" + safe + "}", R"({"risk": 1})", true},
      {"object", "{" + safe + "}", R"({"risk": {}})", true},
      {"underscored key is no risk key", "{" + safe + "}", R"({"x_nyx_risk": "write"})", false},
      {"meta not an object", "{" + safe + "}", R"(["risk"])", false},
      {"risk among annotations", "{" + safe + R"(, "risk": "delete"})", nullptr, true},
  };
  for (const auto& c : cases) {
    // Names the failing row, since all of them share one assertion.
    SCOPED_TRACE(c.what);
    auto tool = tool_with(c.annotations.empty() ? nullptr : c.annotations.c_str(), c.meta);
    EXPECT_EQ(annotation_requires_confirmation(tool), c.confirm);
  }
}

TEST(McpOfferedToolName, ProviderRule) {
  // 64 characters is the longest name accepted.
  EXPECT_TRUE(tools::is_offerable_tool_name(std::string(64, 'a')));
  EXPECT_FALSE(tools::is_offerable_tool_name(std::string(65, 'a')));
  EXPECT_TRUE(tools::is_offerable_tool_name("mcp__fs-1__read_File"));
  // A dot is refused, and so is a letter outside ASCII; underscores, hyphens and digits are fine.
  EXPECT_FALSE(tools::is_offerable_tool_name("mcp__fs__read.file"));
  EXPECT_FALSE(tools::is_offerable_tool_name("mcp__fs__lire_fiché"));
}

class McpToolWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    McpServerConfig c;
    c.name = "fx";
    c.transport.value = McpTransportConfig::Stdio{
        "node", {(testing::source_root() / "testing/mcp/fixture_server.mjs").string(), "stdio"}};
    // The server is registered before the connect call, which refers to it by name alone.
    rt.block_on(manager->register_server(c));
    rt.block_on(manager->connect("fx"));
  }
  // Also runs after the test that has already disconnected, so a second disconnect must not throw.
  void TearDown() override { rt.block_on(manager->disconnect("fx")); }

  tools::ToolContext context() { return tools::ToolContext::create(dir.path()); }

  testing::TempDir dir;
  std::shared_ptr<McpManager> manager = std::make_shared<McpManager>();
  async::Runtime rt;
};

TEST_F(McpToolWrapperTest, CallsGoThroughTheManager) {
  auto listed = rt.block_on(manager->get_server_tools("fx"));
  auto wrappers = create_mcp_tools("fx", listed, manager);
  ASSERT_EQ(wrappers.size(), listed.size());
  std::shared_ptr<tools::Tool> echo, fail;
  // Picks the tools by name so that the test does not depend on the order of the server's list.
  for (const auto& w : wrappers) {
    if (w->name() == "mcp__fx__echo") echo = w;
    if (w->name() == "mcp__fx__fail") fail = w;
  }
  ASSERT_TRUE(echo && fail);
  EXPECT_EQ(echo->description(), "Echoes");
  // The fixture server gives this tool no description, so the wrapper's default shows.
  EXPECT_EQ(fail->description(), "MCP tool");
  EXPECT_TRUE(echo->requires_confirmation());
  EXPECT_EQ(echo->parameters()["properties"]["text"]["type"], "string");

  auto out = rt.block_on(echo->execute({{"text", "hello"}}, context()));
  EXPECT_TRUE(out.success);
  EXPECT_EQ(out.content, "hello");
  EXPECT_EQ(out.metadata->dump(), R"({"mcp":{"content":[{"bytes":5,"type":"text"}],"isError":false}})");

  // Here the call itself succeeds and the tool reports the error. Its own text comes through
  // without the "MCP tool error" prefix, unlike the lost connection below.
  auto failed = rt.block_on(fail->execute(json::Value::object(), context()));
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.content, "it broke");
  EXPECT_EQ((*failed.metadata)["mcp"]["isError"], true);

  // A call that fails is an output for the model, not a failure of the run.
  rt.block_on(manager->disconnect("fx"));
  auto gone = rt.block_on(echo->execute({{"text", "x"}}, context()));
  EXPECT_FALSE(gone.success);
  // The prefix comes from execute, the rest is the manager's own message.
  EXPECT_EQ(gone.content, "MCP tool error: MCP server not connected: fx");
}

TEST_F(McpToolWrapperTest, ToolsWithNamesProvidersRefuseStayCallableButAreNotOffered) {
  // Captures warnings so that they can be counted at the end.
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink installed(sink);
  auto registry = tools::ToolRegistry::with_artifact_limits_and_workspace_services(
      dir.path(), 16, 1 << 20, workspace::WorkspaceServices::local(dir.path()));
  // Both tools are made by hand, not listed by the server, and neither is called. They differ only
  // in the dotted name.
  McpTool dotted = McpTool::from_json({{"name", "echo.v2"}, {"inputSchema", {{"type", "object"}}}});
  McpTool plain = McpTool::from_json({{"name", "echo"}, {"inputSchema", {{"type", "object"}}}});
  for (auto& t : create_mcp_tools("fx", {dotted, plain}, manager)) registry->register_tool(t);

  // Asks for the definitions three times, as a run of several turns would. The dotted tool must be
  // missing each time, yet be warned about just once.
  for (int turn = 0; turn < 3; ++turn) {
    auto defs = registry->definitions();
    ASSERT_EQ(defs.size(), 1u);
    EXPECT_EQ(defs[0].name, "mcp__fx__echo");
  }
  // Being left out of the definitions does not unregister the tool.
  EXPECT_TRUE(registry->contains("mcp__fx__echo.v2"));
  int warnings = 0;
  // Each comparison adds 0 or 1, so this counts the messages that mention the dotted name.
  for (const auto& e : sink->events()) warnings += e.message.find("mcp__fx__echo.v2") != std::string::npos;
  EXPECT_EQ(warnings, 1);
}

using testing::OpenAiFixture;
using testing::openai::stream_text_turn;
using testing::openai::stream_tool_turn;

// A whole run over the local chat-completions server whose model calls the
// tools of the real "everything" MCP server through the manager, and reads
// their projected results in its next request.
class McpAgentRun : public ::testing::Test {
 protected:
  // Connects the MCP server before the loop is set up, because the loop's tool list is made from
  // what that server reports.
  McpAgentRun() {
    McpServerConfig everything;
    everything.name = "everything";
    everything.transport.value = McpTransportConfig::Stdio{
        "node",
        {(testing::source_root() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js")
             .string(),
         "stdio"}};
    rt_.block_on(manager_->register_server(everything));
    rt_.block_on(manager_->connect("everything"));

    // Sends the client's requests to the local fixture server.
    client_->with_base_url(server_.base_url() + "/v1/");
    loop_.llm_client = client_;
    loop_.tool_executor = executor_;
    loop_.tool_context = std::make_shared<const tools::ToolContext>(tools::ToolContext::create(workspace_));
    loop_.config.clock = std::make_shared<agent::test::RecordingClock>();
    loop_.config.permission_checker = std::make_shared<testing::AllowAllPermissions>();
    auto listed = rt_.block_on(manager_->get_server_tools("everything"));
    for (const auto& tool : create_mcp_tools("everything", listed, manager_)) {
      // Each tool goes to two places: the executor, which runs it, and the loop's config, which
      // holds the definitions offered to the model.
      executor_->register_dynamic_tool(tool);
      loop_.config.tools.push_back(tool->definition());
    }
  }
  // Disconnects in the destructor's body, while the runtime that drives it still exists.
  ~McpAgentRun() override { rt_.block_on(manager_->disconnect("everything")); }

  OpenAiFixture server_;
  testing::TempDir dir_;
  // Must follow dir_, whose path it uses, and keeps the stored artifacts out of the user's real
  // cache.
  testing::ScopedEnv cache_{{"XDG_CACHE_HOME", (dir_.path() / "cache").c_str()}};
  // Writing a placeholder file creates the directory, and its parent path is then the workspace.
  std::filesystem::path workspace_ = dir_.write("ws/.keep", "").parent_path();
  async::Runtime rt_{{.worker_threads = 2}};
  std::shared_ptr<McpManager> manager_ = std::make_shared<McpManager>();
  std::shared_ptr<llm::openai::OpenAiClient> client_ =
      std::make_shared<llm::openai::OpenAiClient>("sk-test", "gpt-4o-mini");
  std::shared_ptr<tools::ToolExecutor> executor_ = tools::ToolExecutor::create(workspace_.string());
  agent::AgentLoop loop_;
  agent::test::EventChannel events_;
};

TEST_F(McpAgentRun, ModelCallsServerToolsAndReadsTheirProjectedResults) {
  // One scripted answer per model turn. The ids "sum" and "img" given here come back with the
  // results, which is how the checks below tell them apart.
  server_.answer({
      OpenAiFixture::stream(
          stream_tool_turn({{"sum", "mcp__everything__get-sum", {{"a", 2}, {"b", 3}}},
                            {"img", "mcp__everything__get-tiny-image", json::Value::object()}})),
      OpenAiFixture::stream(stream_text_turn({"5, and a logo."})),
  });

  const auto result =
      rt_.block_on(loop_.execute_loop({}, "Add 2 and 3 with the MCP server, then show its logo", "s-mcp",
                                      events_.sender(), {}, std::nullopt, true));
  EXPECT_EQ(result.text, "5, and a logo.");
  EXPECT_EQ(result.tool_calls_count, 2u);

  // The first request leads to the tool calls and the second carries their results; a third would
  // mean the loop did not stop at the final text.
  ASSERT_EQ(server_.request_count(), 2u);
  // A request that names MCP is offered the server's tools under their prefixed names.
  std::vector<std::string> offered;
  const json::Value first = server_.request_body(0);
  for (const auto& t : first.at("tools")) offered.push_back(t["function"]["name"]);
  EXPECT_NE(std::find(offered.begin(), offered.end(), "mcp__everything__get-sum"), offered.end());

  // What the model read back: the sum's text, and the image as a line naming
  // its stored file between the server's two texts.
  std::map<std::string, std::string> results;
  const json::Value second = server_.request_body(1);
  for (const auto& m : second.at("messages")) {
    // Keyed by call id, so the order in which the two results appear does not matter.
    if (m.value("role", "") == "tool") results[m.value("tool_call_id", "")] = m.value("content", "");
  }
  EXPECT_EQ(results["sum"], "The sum of 2 and 3 is 5.");
  const std::string& image_text = results["img"];
  // Stops before the byte count, which is compared with the stored file further down.
  const std::string opening = "Here's the image you requested:\n[Image: image/png, ";
  ASSERT_TRUE(image_text.starts_with(opening)) << image_text;
  EXPECT_TRUE(image_text.ends_with("]\nThe image above is the MCP logo.")) << image_text;
  // 10 is the length of "artifact: ", so the path starts right behind it and runs up to the
  // bracket that closes the line.
  const std::size_t at = image_text.find("artifact: ") + 10;
  const std::filesystem::path artifact = image_text.substr(at, image_text.find("]\n", at) - at);

  // The stored file is the decoded image, private to the user, under the
  // session's and tool's directory.
  EXPECT_EQ(artifact.parent_path(),
            dir_.path() / "cache/nyx-code/mcp-artifacts/s-mcp/mcp__everything__get-tiny-image");
  const std::string png = dir_.read(std::filesystem::relative(artifact, dir_.path()).string());
  // The eight-byte PNG signature shows that the file holds decoded bytes, not the base64 text.
  EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"));
  // The size told to the model must be that of the file on disk.
  EXPECT_NE(image_text.find(std::to_string(png.size()) + " bytes"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(artifact.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The run's history keeps the image itself with the call's result (this
  // wire format has no place for it in a tool message; others do).
  std::vector<llm::ImageSource> kept;
  for (const auto& m : result.messages) {
    for (const auto& block : m.content) {
      const auto* r = block.get_if<llm::ContentBlock::ToolResult>();
      // Blocks that are no tool result, and results whose content is not made of parts, give null
      // here and are skipped. The sum's result has to be among these, since a result with parts
      // must belong to "img".
      const auto* parts = r ? r->content.get_if<llm::ToolResultContentField::Parts>() : nullptr;
      if (!parts) continue;
      EXPECT_EQ(r->tool_use_id, "img");
      for (const auto& part : parts->parts) {
        if (const auto* image = part.get_if<llm::ToolResultContent::Image>()) kept.push_back(image->source);
      }
    }
  }
  // Exactly one image is expected across the whole history, so a duplicate would fail as well.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].media_type, "image/png");
  // The history holds the image as base64 while the file holds raw bytes, so encoding the file
  // again must give the same text.
  EXPECT_EQ(kept[0].data, encoding::base64_encode(png));
}

}  // namespace
}  // namespace nyx::mcp
