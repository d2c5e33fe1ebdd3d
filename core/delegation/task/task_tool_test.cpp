/*
 * Checks how the two delegation tools describe themselves, read their arguments and report
 * results. The first tests call the catalog, schema and parameter functions directly on hand-made
 * agent lists and JSON. The fixture tests run a real executor over a scripted model client, and
 * change the shared registry after the tool is built to show that a definition follows it. Two
 * small text helpers cut the catalog out of a description and split it into lines, for both the
 * size cap test and the truncation test.
 */
#include "core/delegation/task/task_tool.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/json/writer.hpp"
#include "base/log.hpp"
#include "base/text/utf8.hpp"
#include "core/delegation/task/agent_catalog.hpp"
#include "core/delegation/task/parallel_task_tool.hpp"
#include "core/subagent/agent_registry.hpp"
#include "core/tools/tool_context.hpp"
#include "testing/llm/scripted_llm_client.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools::task {
namespace {

// The two agents are given out of order, so the expected text proves the sorting as well as the
// one-line form: the newline, spaces and tab inside "Finds\n   issues,\tfast. " each shrink to one
// space and the trailing space goes.
TEST(AgentCatalogTest, SortedOneLinePerAgentAndEmpty) {
  const std::vector<subagent::AgentDefinition> agents = {{"review", "Finds\n   issues,\tfast. "},
                                                         {"explore", "Looks around."}};
  EXPECT_EQ(delegation_tool_description("Base.", agents),
            "Base.\n\nAvailable agents (live catalog; use canonical names):\nexplore: Looks around.\nreview: "
            "Finds issues, fast.");
  const json::Value agent = task_agent_parameter_schema(agents);
  EXPECT_EQ(agent["examples"], json::Value::array({"explore", "review"}));
  EXPECT_FALSE(agent.contains("enum"));

  // With no agents the heading keeps its final newline and nothing follows it, and the schema
  // still carries an examples array, though an empty one.
  EXPECT_EQ(delegation_tool_description("Base.", {}),
            "Base.\n\nAvailable agents (live catalog; use canonical names):\n");
  const json::Value empty = task_agent_parameter_schema({});
  EXPECT_TRUE(empty["description"].get<std::string>().ends_with("Live agent catalog:\n"));
  EXPECT_EQ(empty["examples"], json::Value::array());
  const json::Value whole = task_params_schema_for_agents({});
  EXPECT_EQ(whole["required"], json::Value::array({"agent", "description", "prompt"}));
  EXPECT_EQ(whole["additionalProperties"], false);
}

// The catalog text of a description built by delegation_tool_description.
std::string catalog_of(const std::string& description) {
  // The header must occur in the description, because the start of the catalog is computed from
  // where it was found.
  const std::string header = "(live catalog; use canonical names):\n";
  return description.substr(description.find(header) + header.size());
}

// Splits on newlines and keeps empty pieces: "a\n" gives "a" and "", and an empty text gives one
// empty line. For the last piece the length computed from npos is far too large, and substr clips
// it to the end of the text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0;;) {
    const std::size_t next = text.find('\n', at);
    out.push_back(text.substr(at, next - at));
    if (next == std::string::npos) return out;
    at = next + 1;
  }
}

TEST(AgentCatalogTest, ManyOrHugeAgentsStayWithinTheCatalogCap) {
  std::vector<subagent::AgentDefinition> agents;
  for (int i = 0; i < 100; ++i) agents.push_back({fmt::format("agent-{:03}", i), std::string(1000, 'd')});
  // Sorted first, and longer than the whole catalog: skipped, hiding nobody.
  agents.push_back({"a" + std::string(40000, 'n'), "huge name"});
  const std::string catalog = catalog_of(delegation_tool_description("Base.", agents));
  EXPECT_LE(catalog.size(), kMaxCatalogBytes);
  const auto lines = lines_of(catalog);
  // The last line is the notice about agents left out, so it is not counted as an agent. With 32
  // agents listed out of 101 the notice has to say 69.
  const std::size_t listed = lines.size() - 1;
  EXPECT_EQ(lines.front().rfind("agent-000: ", 0), 0u);
  EXPECT_EQ(lines.back(), fmt::format("({} more agent(s) left out: the catalog is limited to 32768 bytes)",
                                      agents.size() - listed));
  // An uncut line takes 1,012 bytes with its newline (11 for "agent-000: ", 1,000 of text, 1), so
  // 32 lines use 32,384 of the 32,768 bytes. The bound of 30 shows that the space is filled
  // without fixing the exact count.
  EXPECT_GT(listed, 30u);
  EXPECT_EQ(task_agent_parameter_schema(agents)["examples"].size(), listed);  // only the agents shown
}

// Parameters come as an object or as an array in field order. The object form refuses unknown keys
// and takes null for max_steps but not for background. The array form needs five elements and
// allows output_schema as a sixth, so four or seven elements fail.
TEST(TaskParamsTest, ReadingRules) {
  struct Case {
    const char* json;
    bool ok;
  };
  const Case cases[] = {
      {R"({"agent":"explore","description":"d","prompt":"p","max_steps":null})", true},
      {R"({"agent":"explore","description":"d","prompt":"p","extra":1})", false},
      {R"({"agent":"explore","description":"d","prompt":"p","background":"true"})", false},
      {R"({"agent":"explore","description":"d","prompt":"p","background":null})", false},
      {R"({"description":"d","prompt":"p"})", false},
      {R"(["explore","d","p",true,null])", true},
      {R"(["explore","d","p",false,3,{"type":"object"}])", true},
      {R"(["explore","d","p",true])", false},
      {R"(["explore","d","p",true,null,null,1])", false},
      {R"("explore")", false},
  };
  for (const auto& c : cases) {
    bool ok = true;
    try {
      TaskParams::from_json(json::Value::parse(c.json));
    } catch (const std::exception&) {
      ok = false;
    }
    EXPECT_EQ(ok, c.ok) << c.json;
  }
  // Reads the six-element form again for its values, to show that the fifth position lands in
  // max_steps and the sixth in output_schema.
  TaskParams p =
      TaskParams::from_json(json::Value::parse(R"(["explore","d","p",false,3,{"type":"object"}])"));
  EXPECT_EQ(p.max_steps, 3u);
  EXPECT_EQ(p.output_schema, json::Value({{"type", "object"}}));
  // A call that leaves background out is a foreground call.
  EXPECT_FALSE(TaskParams::from_json(json::Value::parse(R"({"agent":"a","description":"d","prompt":"p"})"))
                   .background);
}

// The order of the members matters: the tool's initializer uses the registry, the client and the
// directory, so these must be declared above it. The registry is shared with the executor, which
// lets a test register agents after the tool exists. The runtime stands first and is therefore
// destroyed last.
struct TaskToolTest : ::testing::Test {
  async::Runtime rt{{.worker_threads = 2}};
  nyx::testing::TempDir dir;
  std::shared_ptr<nyx::testing::ScriptedLlmClient> llm = std::make_shared<nyx::testing::ScriptedLlmClient>();
  std::shared_ptr<subagent::AgentRegistry> registry = std::make_shared<subagent::AgentRegistry>();
  TaskTool tool{std::make_shared<const TaskExecutor>(
      TaskExecutor::with_mcp_managers(registry, llm, dir.path().string(), {}))};

  // Runs one call to its end on the runtime. An error thrown by the tool comes out of block_on to
  // the test, and the failure cases below depend on that.
  ToolOutput call(const char* arguments) {
    return rt.block_on(tool.execute(json::Value::parse(arguments), ToolContext::create(dir.path())));
  }
};

TEST_F(TaskToolTest, TheLiveCatalogAndBothModes) {
  // Registered after the tool was built, so finding it shows that the definition reads the
  // registry when asked. The name sorts last, which is why the description must end with its line.
  registry->register_agent(subagent::AgentDefinition{"zz-late", "Registered later."});
  EXPECT_TRUE(tool.definition().description.ends_with("\nzz-late: Registered later."));

  llm->push_text(std::string(10000, 'x'));
  // The agent "explore" is not registered by this test; a fresh registry already knows it.
  ToolOutput fg = call(R"({"agent":"explore","description":"d","prompt":"p"})");
  EXPECT_TRUE(fg.success);
  const json::Value& m = *fg.metadata;
  // output_bytes gives the size of the full answer, 10,000, even though the text handed to the
  // model was shortened. The artifact id is built from the task id.
  EXPECT_EQ(m["output_bytes"], 10000);
  EXPECT_EQ(m["truncated_for_context"], true);
  EXPECT_EQ(m["structured"], nullptr);
  EXPECT_EQ(m["artifact_id"], "task-output:" + m["task_id"].get<std::string>());

  // A background call answers before the agent name matters: the unknown "nope" still yields a
  // task id and success, while the same name in the foreground throws below.
  ToolOutput bg = call(R"({"agent":"nope","description":"d","prompt":"p","background":true})");
  EXPECT_TRUE(bg.success);
  EXPECT_FALSE(bg.metadata);
  EXPECT_TRUE(bg.content.starts_with("Task started in background. Task ID: task-"));

  // Turns the thrown Error into its message for comparison. An exception of another type is not
  // caught here and fails the test.
  const auto failure = [&](const char* arguments) -> std::string {
    try {
      call(arguments);
    } catch (const Error& e) {
      return e.message();
    }
    return "no error";
  };
  EXPECT_EQ(failure(R"({"agent":"nope","description":"d","prompt":"p"})"), "Unknown agent type: 'nope'");
  EXPECT_EQ(failure(R"({"agent":"explore","prompt":"p"})"), "Invalid task parameters");
}

TEST_F(TaskToolTest, AHugeAgentDescriptionIsCutOnceWithAWarning) {
  // The sink must be in place before the first definition is built, because the warning is given
  // once and would otherwise be missed.
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  // 1 MB of two-byte characters after one ASCII letter: the cut falls inside one.
  std::string description = "a";
  while (description.size() < 1000000) description += "\xC3\xA9";
  // Warnings are remembered for the process: a repeated run takes a new name.
  static int runs = 0;
  const std::string name = fmt::format("huge-describer-{}", runs++);
  registry->register_agent(subagent::AgentDefinition{name, description});
  ParallelTaskTool parallel(std::make_shared<const TaskExecutor>(
      TaskExecutor::with_mcp_managers(registry, llm, dir.path().string(), {})));

  for (int turn = 0; turn < 3; ++turn) {
    for (const llm::ToolDefinition& d : {tool.definition(), parallel.definition()}) {
      SCOPED_TRACE(d.name);
      // The sum counts the description by itself and the whole serialized definition, schema
      // included, so an uncut copy of the 1 MB text in either place would break the limit.
      EXPECT_LT(d.description.size() + json::to_string(d.to_value()).size(), 24u * 1024);
      std::string line;
      for (const auto& l : lines_of(catalog_of(d.description))) {
        if (l.starts_with(name + ": ")) line = l.substr(name.size() + 2);
      }
      // A missing agent leaves the line empty and stops here. The floor of 20 also keeps
      // line.size() - 20 in the message below from wrapping around.
      ASSERT_GE(line.size(), 20u);
      EXPECT_LE(line.size(), kMaxCatalogDescriptionBytes);
      // Backing up to a character boundary costs at most three bytes, as a UTF-8 character has at
      // most four. The cap includes the " [truncated]" marker.
      EXPECT_GE(line.size(), kMaxCatalogDescriptionBytes - 3);
      EXPECT_TRUE(line.ends_with("\xC3\xA9 [truncated]")) << line.substr(line.size() - 20);
      EXPECT_TRUE(text::is_valid_utf8(line));
      EXPECT_TRUE(text::is_valid_utf8(json::to_string(d.to_value())));
    }
  }
  std::size_t warnings = 0;
  for (const auto& e : sink->events()) {
    if (e.message == "Agent description cut to fit the agent catalog") {
      ++warnings;
      ASSERT_NE(e.field("agent"), nullptr);
      EXPECT_EQ(log::field_text(*e.field("agent")), name);
    }
  }
  // Three turns with two tools build six definitions, and the two tools have separate executors,
  // so one warning shows that the memory of it belongs to neither a tool nor a turn.
  EXPECT_EQ(warnings, 1u);
}

}  // namespace
}  // namespace nyx::tools::task
