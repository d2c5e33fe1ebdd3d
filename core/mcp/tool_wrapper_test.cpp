#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/mcp/confirmation_rule.hpp"
#include "core/mcp/manager.hpp"
#include "core/mcp/tool_wrapper.hpp"
#include "core/tools/offered_tool_name.hpp"
#include "core/tools/tool_registry.hpp"
#include "core/workspace/services.hpp"
#include "testing/source_root.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::mcp {
namespace {

McpTool tool_with(const char* annotations, const char* meta = nullptr) {
  json::Value v = {{"name", "t"}, {"inputSchema", {{"type", "object"}}}};
  if (annotations) v["annotations"] = json::Value::parse(annotations);
  if (meta) v["_meta"] = json::Value::parse(meta);
  return McpTool::from_json(v);
}

TEST(McpConfirmationRule, Table) {
  const std::string safe = R"("readOnlyHint": true, "openWorldHint": false)";
  struct Case {
    const char* what;
    std::string annotations;  // empty: none
    const char* meta;
    bool confirm;
  };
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
    SCOPED_TRACE(c.what);
    auto tool = tool_with(c.annotations.empty() ? nullptr : c.annotations.c_str(), c.meta);
    EXPECT_EQ(annotation_requires_confirmation(tool), c.confirm);
  }
}

TEST(McpOfferedToolName, ProviderRule) {
  EXPECT_TRUE(tools::is_offerable_tool_name(std::string(64, 'a')));
  EXPECT_FALSE(tools::is_offerable_tool_name(std::string(65, 'a')));
  EXPECT_TRUE(tools::is_offerable_tool_name("mcp__fs-1__read_File"));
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
    rt.block_on(manager->register_server(c));
    rt.block_on(manager->connect("fx"));
  }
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
  for (const auto& w : wrappers) {
    if (w->name() == "mcp__fx__echo") echo = w;
    if (w->name() == "mcp__fx__fail") fail = w;
  }
  ASSERT_TRUE(echo && fail);
  EXPECT_EQ(echo->description(), "Echoes");
  EXPECT_EQ(fail->description(), "MCP tool");
  EXPECT_TRUE(echo->requires_confirmation());
  EXPECT_EQ(echo->parameters()["properties"]["text"]["type"], "string");

  auto out = rt.block_on(echo->execute({{"text", "hello"}}, context()));
  EXPECT_TRUE(out.success);
  EXPECT_EQ(out.content, "hello");
  EXPECT_EQ(out.metadata->dump(), R"({"mcp":{"content":[{"bytes":5,"type":"text"}],"isError":false}})");

  auto failed = rt.block_on(fail->execute(json::Value::object(), context()));
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.content, "it broke");
  EXPECT_EQ((*failed.metadata)["mcp"]["isError"], true);

  // A call that fails is an output for the model, not a failure of the run.
  rt.block_on(manager->disconnect("fx"));
  auto gone = rt.block_on(echo->execute({{"text", "x"}}, context()));
  EXPECT_FALSE(gone.success);
  EXPECT_EQ(gone.content, "MCP tool error: MCP server not connected: fx");
}

TEST_F(McpToolWrapperTest, ToolsWithNamesProvidersRefuseStayCallableButAreNotOffered) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink installed(sink);
  auto registry = tools::ToolRegistry::with_artifact_limits_and_workspace_services(
      dir.path(), 16, 1 << 20, workspace::WorkspaceServices::local(dir.path()));
  McpTool dotted = McpTool::from_json({{"name", "echo.v2"}, {"inputSchema", {{"type", "object"}}}});
  McpTool plain = McpTool::from_json({{"name", "echo"}, {"inputSchema", {{"type", "object"}}}});
  for (auto& t : create_mcp_tools("fx", {dotted, plain}, manager)) registry->register_tool(t);

  for (int turn = 0; turn < 3; ++turn) {
    auto defs = registry->definitions();
    ASSERT_EQ(defs.size(), 1u);
    EXPECT_EQ(defs[0].name, "mcp__fx__echo");
  }
  EXPECT_TRUE(registry->contains("mcp__fx__echo.v2"));
  int warnings = 0;
  for (const auto& e : sink->events()) warnings += e.message.find("mcp__fx__echo.v2") != std::string::npos;
  EXPECT_EQ(warnings, 1);
}

}  // namespace
}  // namespace nyx::mcp
