#include "core/tools/agent_dir_script_tool.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "async/runtime.hpp"
#include "base/json/parser.hpp"
#include "core/tools/builtin/registration.hpp"
#include "core/tools/fake_tool_test_support.hpp"
#include "core/tools/registry_tool_invoker.hpp"
#include "core/workspace/services.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools {
namespace {

using test_support::echo;

// Stands in for the script runtime: keeps the argument document, reads the
// script from the workspace, and makes one nested call per name in
// inputs.calls through the context's invoker, reporting each result.
class RecordingProgramTool final : public Tool {
 public:
  std::string name() const override { return "program"; }
  std::string description() const override { return "runs scripts"; }
  json::Value parameters() const override { return {{"type", "object"}}; }

  // The output is the script's source followed by "|output:exit code" for each nested call, so one
  // string shows both that the file was found and how every call ended.
  boost::asio::awaitable<ToolOutput> execute(json::Value args, ToolContext context) const override {
    {
      // The lock is confined to this block so that it is not held across the co_await below.
      std::lock_guard lock(mu);
      documents.push_back(args);
      stacks.push_back(context.invocation_stack);
    }
    std::ifstream file(context.workspace / args["path"].get<std::string>());
    if (!file) co_return ToolOutput::error("script not found");
    std::stringstream source;
    source << file.rdbuf();
    std::string report = source.str();
    const json::Value& inputs = args["inputs"];
    if (inputs.is_object() && inputs.contains("calls")) {
      for (const auto& call : inputs["calls"]) {
        // Each call sends "ran " plus the tool's name as its content, which the echo tools give
        // back; that is how "ran read:0" comes about.
        auto result = co_await context.tool_invoker->invoke(
            ToolInvocation::nested(call.get<std::string>(), {{"content", "ran " + call.get<std::string>()}}),
            context);
        report += "|" + result.output + ":" + std::to_string(result.exit_code);
      }
    }
    // Success is reported even if nested calls were refused; their failure shows only in the
    // report text.
    ToolOutput out = ToolOutput::success_with(report);
    out.metadata = json::Value{{"available", context.tool_invoker->available_tools()}};
    co_return out;
  }

  // Mutable because execute() is const; the tests read these directly once the run is over.
  mutable std::mutex mu;
  mutable std::vector<json::Value> documents;
  mutable std::vector<std::vector<std::string>> stacks;
};

// A null allow list means none was declared, which differs from an empty one. By default no limit
// is set.
config::ScriptToolSpec script_spec(std::optional<std::vector<std::string>> allowed,
                                   config::ScriptToolLimits limits = {}) {
  return {.name = "digest",
          .description = "Digests things",
          .path = "scripts/digest.js",
          .allowed_tools = std::move(allowed),
          .limits = limits};
}

class AgentDirScriptToolTest : public ::testing::Test {
 protected:
  AgentDirScriptToolTest() {
    workspace.write("scripts/digest.js", "async function run(ctx, inputs) {}");
    registry->register_tool(program);
    registry->register_tool(echo("read"));
    registry->register_tool(echo("bash"));
  }

  ToolOutput run(const AgentDirScriptTool& tool, json::Value args, ToolContext context) {
    return rt.block_on(tool.execute(std::move(args), std::move(context)));
  }

  testing::TempDir workspace;
  async::Runtime rt{{.worker_threads = 2}};
  // Relies on the workspace being declared earlier, since members are initialised in order and its
  // path is needed here.
  std::shared_ptr<ToolRegistry> registry = ToolRegistry::with_artifact_limits_and_workspace_services(
      workspace.path(), 256, 16'777'216, workspace::WorkspaceServices::local(workspace.path()));
  // Kept under its own type so that tests can reach the recorded documents and stacks.
  std::shared_ptr<RecordingProgramTool> program = std::make_shared<RecordingProgramTool>();
};

TEST_F(AgentDirScriptToolTest, OffersTheDeclarationWithOneObjectArgument) {
  AgentDirScriptTool tool(script_spec(std::nullopt), registry);
  EXPECT_EQ(tool.name(), "digest");
  EXPECT_EQ(tool.description(), "Digests things");
  // Keys come out in alphabetical order, not in the order parameters() writes them.
  EXPECT_EQ(
      json::to_string(tool.parameters()),
      R"({"additionalProperties":false,"properties":{"inputs":{"description":"JSON inputs passed to the )"
      R"(script's async run(ctx, inputs).","type":"object"}},"required":[],"type":"object"})");
}

TEST_F(AgentDirScriptToolTest, BuildsTheProgramDocumentFromTheDeclaration) {
  config::ScriptToolLimits calls_only;
  // Only one limit is set, so the document must hold just maxToolCalls and leave the other two
  // out.
  calls_only.max_tool_calls = 5;
  config::ScriptToolSpec odd_path = script_spec(std::nullopt);
  // The byte 0xff can never occur in UTF-8, so this path must go through the lossy conversion.
  odd_path.path = "scripts/\xff.js";
  struct Case {
    config::ScriptToolSpec spec;
    json::Value arguments;
    std::string document;
  };
  // In order: no inputs, inputs given as null, a list with one limit, an empty list with all
  // limits, and a path that is not UTF-8.
  const Case cases[] = {
      {script_spec(std::nullopt), json::Value::object(),
       R"({"inputs":{},"language":"javascript","limits":{},"path":"scripts/digest.js","type":"script"})"},
      {script_spec(std::nullopt),
       {{"inputs", nullptr}},
       R"({"inputs":null,"language":"javascript","limits":{},"path":"scripts/digest.js","type":"script"})"},
      {script_spec(std::vector<std::string>{"read"}, calls_only),
       {{"inputs", {{"n", 1}}}},
       R"({"allowed_tools":["read"],"inputs":{"n":1},"language":"javascript","limits":{"maxToolCalls":5},)"
       R"("path":"scripts/digest.js","type":"script"})"},
      {script_spec(std::vector<std::string>{}, {600000, 1, 16777216}), json::Value::object(),
       R"({"allowed_tools":[],"inputs":{},"language":"javascript","limits":{"maxOutputBytes":16777216,)"
       R"("maxToolCalls":1,"timeoutMs":600000},"path":"scripts/digest.js","type":"script"})"},
      {odd_path, json::Value::object(),
       R"({"inputs":{},"language":"javascript","limits":{},"path":"scripts/\uFFFD.js","type":"script"})"},
  };
  for (const Case& c : cases) {
    AgentDirScriptTool tool(c.spec, registry);
    EXPECT_EQ(json::to_string(json::parse(json::to_string(tool.program_arguments(c.arguments)))),
              json::to_string(json::parse(c.document)));
  }
}

TEST_F(AgentDirScriptToolTest, RunsTheScriptThroughProgramAndRefusesToolsOutsideTheAllowList) {
  AgentDirScriptTool tool(script_spec(std::vector<std::string>{"read"}), registry);
  // One name is on the allow list and the other is registered but not listed, so the same run
  // shows a call that passes and one that is refused.
  auto out = run(tool, {{"inputs", {{"calls", {"read", "bash"}}}}}, registry->context());
  EXPECT_TRUE(out.success);
  // "read" echoes its content with exit code 0; "bash" gets the refusal text with exit code 1, and
  // the script still goes on to finish successfully.
  EXPECT_EQ(out.content,
            "async function run(ctx, inputs) {}|ran read:0|tool 'bash' is not allowed for this PTC script:1");
  // Three tools are registered, but the listing is filtered as well as the calls.
  EXPECT_EQ(json::to_string((*out.metadata)["available"]), R"(["read"])");
  ASSERT_EQ(program->documents.size(), 1u);
  EXPECT_EQ(program->documents[0]["allowed_tools"], json::Value({"read"}));
  // The stack holds only "program": the script tool does not add its own name "digest".
  EXPECT_EQ(program->stacks[0], std::vector<std::string>{"program"});

  // Without a declared list the script sees every tool of the registry.
  AgentDirScriptTool open_tool(script_spec(std::nullopt), registry);
  auto open_out = run(open_tool, {{"inputs", {{"calls", {"bash"}}}}}, registry->context());
  EXPECT_EQ(open_out.content, "async function run(ctx, inputs) {}|ran bash:0");
  EXPECT_EQ(json::to_string((*open_out.metadata)["available"]), R"(["bash","program","read"])");
}

// Counts the calls that pass through it.
class CountingInvoker final : public ToolInvoker {
 public:
  explicit CountingInvoker(std::shared_ptr<ToolInvoker> inner) : inner_(std::move(inner)) {}
  // Counts on arrival, before the inner invoker decides anything, so a call that fails further in
  // would count too.
  boost::asio::awaitable<ToolResult> invoke(ToolInvocation invocation, ToolContext context) const override {
    ++calls;
    co_return co_await inner_->invoke(std::move(invocation), std::move(context));
  }
  std::vector<std::string> available_tools() const override { return inner_->available_tools(); }
  std::optional<ToolCapabilities> capabilities(std::string_view name,
                                               const json::Value& args) const override {
    return inner_->capabilities(name, args);
  }
  mutable int calls = 0;

 private:
  std::shared_ptr<ToolInvoker> inner_;
};

TEST_F(AgentDirScriptToolTest, NestedCallsUseTheCallersInvokerWhenItBringsOne) {
  // Wraps the same invoker that the tool would build for itself, so only the count tells which
  // path was taken.
  auto counting = std::make_shared<CountingInvoker>(registry_tool_invoker(registry));
  AgentDirScriptTool tool(script_spec(std::vector<std::string>{"read"}), registry);
  auto out =
      run(tool, {{"inputs", {{"calls", {"read", "bash"}}}}}, registry->context().with_tool_invoker(counting));
  // Two calls were asked for and one arrived, so the allow list sits in front of the caller's
  // invoker and not behind it.
  EXPECT_EQ(counting->calls, 1);  // the refused call never reached it
  EXPECT_NE(out.content.find("ran read:0"), std::string::npos);

  // Inside a program run, a script tool is a program inside a program.
  auto nested = registry->context().enter_tool_invocation("program");
  // The context already has "program" on its stack, so entering it again throws, and execute()
  // turns the exception's text into the output.
  auto refused = run(tool, json::Value::object(), nested);
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.content, "recursive program calls are not allowed");
}

// The script tool does not check the path itself; the error of the program tool comes back
// unchanged.
TEST_F(AgentDirScriptToolTest, AMissingScriptIsTheProgramToolsFailure) {
  config::ScriptToolSpec missing = script_spec(std::nullopt);
  missing.path = "scripts/gone.js";
  auto out = run(AgentDirScriptTool(missing, registry), json::Value::object(), registry->context());
  EXPECT_FALSE(out.success);
  EXPECT_EQ(out.content, "script not found");
}

// The real script runtime behind the tool: the declared script runs, reads
// through the allow list, and a tool outside it is refused inside the script.
TEST(AgentDirScriptToolProgram, RunsTheDeclaredScriptOnTheScriptRuntime) {
  testing::TempDir dir;
  dir.write("a.txt", "hello\n");
  // The script catches the refusal of bash and returns its message, which makes a refusal inside
  // the script visible from here. The return value also echoes an input and the length of what was
  // read.
  dir.write(
      "scripts/digest.js",
      "async function run(ctx, inputs) {\n"
      "  const r = await ctx.read('a.txt');\n"
      "  let refused = '';\n"
      "  try { await ctx.tool('bash', { command: 'echo hi' }); } catch (e) { refused = String(e.message); }\n"
      "  return { summary: 'read ' + r.output.length, who: inputs.who, refused };\n"
      "}\n");
  async::Runtime rt{{.worker_threads = 2}};
  const auto services = workspace::WorkspaceServices::local(dir.path());
  auto registry =
      ToolRegistry::with_artifact_limits_and_workspace_services(dir.path(), 256, 16'777'216, services);
  builtin::register_builtins(*registry, *services);
  // The program tool is registered separately from the other built-ins, and the script tool looks
  // it up by name on each call.
  builtin::register_program_with_catalog(registry, nullptr);

  AgentDirScriptTool tool(script_spec(std::vector<std::string>{"read"}), registry);
  auto out = rt.block_on(tool.execute({{"inputs", {{"who", "me"}}}}, registry->context()));
  ASSERT_TRUE(out.success) << out.content;
  ASSERT_TRUE(out.metadata.has_value());
  const auto& result = (*out.metadata)["script_result"];
  EXPECT_EQ(result["who"], "me");
  // A result of 0 from rfind starting at 0 means the text begins with "read "; the length after it
  // is left open.
  EXPECT_EQ(result["summary"].get<std::string>().rfind("read ", 0), 0u);
  EXPECT_NE(result["refused"].get<std::string>().find("bash"), std::string::npos) << result;
  const auto& calls = (*out.metadata)["program"]["tool_calls"];
  // At least one, so the test does not depend on whether the refused bash call is listed too; read
  // comes first because the script awaits it first.
  ASSERT_GE(calls.size(), 1u);
  EXPECT_EQ(calls[0]["tool_name"], "read");
  EXPECT_EQ(calls[0]["success"], true);
}

}  // namespace
}  // namespace nyx::tools
