/*
 * Runs the program tool through a real registry, runtime and temporary workspace, and checks what
 * the script sees, what the model is told and how a run ends. The fixture registers the built-in
 * tools and a few that echo their arguments; script() adds the source to the arguments and run()
 * blocks until the coroutine is done. Tools that hang or wait for each other put a nested call in
 * a known state, so cancellation, time-outs and shutdown can be tested while a script is busy. The
 * last tests check the catalog and the argument readers without an engine.
 */
#include "core/tools/program/program_tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "async/notify.hpp"
#include "async/runtime.hpp"
#include "base/json/parser.hpp"
#include "base/json/writer.hpp"
#include "core/tools/builtin/registration.hpp"
#include "core/tools/program/script_prelude.hpp"
#include "core/tools/program/script_source.hpp"
#include "core/workspace/services.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools::program {
namespace {

using namespace std::chrono_literals;

// Answers with its arguments as compact JSON, so a test sees what a script sent.
class ArgsTool final : public Tool {
 public:
  explicit ArgsTool(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return "echoes its arguments"; }
  json::Value parameters() const override { return {{"type", "object"}}; }
  boost::asio::awaitable<ToolOutput> execute(json::Value args, ToolContext) const override {
    // "fail" is looked at before "content", and only the plain echo carries metadata. Scripts use
    // these keys to choose a failure or an exact output text.
    if (args.contains("fail")) co_return ToolOutput::error("failed on purpose");
    if (args.contains("content")) co_return ToolOutput::success_with(args["content"].get<std::string>());
    co_return ToolOutput::success_with(json::to_string(args)).with_metadata({{"tool", name_}});
  }

 private:
  std::string name_;
};

// Runs a callback, then never answers and pays no heed to cancellation: only
// the runtime's shutdown ends it.
class StuckTool final : public Tool {
 public:
  explicit StuckTool(std::function<void(const ToolContext&)> on_call) : on_call_(std::move(on_call)) {}
  std::string name() const override { return "stuck"; }
  std::string description() const override { return "never answers"; }
  json::Value parameters() const override { return {{"type", "object"}}; }
  boost::asio::awaitable<ToolOutput> execute(json::Value, ToolContext context) const override {
    // The callback runs before the wait, so a test can act at a moment when the nested call is
    // known to be in progress.
    on_call_(context);
    // No one else holds this object, so nothing can ever signal it.
    auto never = std::make_shared<async::Notify>();
    co_await never->wait();
    co_return ToolOutput::success_with("unreachable");
  }

 private:
  std::function<void(const ToolContext&)> on_call_;
};

// Answers once `expected` calls have arrived, so the calls' programs are
// known to be running side by side.
class GateTool final : public Tool {
 public:
  explicit GateTool(int expected) : expected_(expected) {}
  std::string name() const override { return "gate"; }
  std::string description() const override { return "waits for every caller"; }
  json::Value parameters() const override { return {{"type", "object"}}; }
  boost::asio::awaitable<ToolOutput> execute(json::Value, ToolContext) const override {
    // Equality makes just one caller send the wake-up. With four expected, the first three wait;
    // the fourth raises the count to 4, notifies them and passes the loop's check itself.
    if (++state_->arrived == expected_) state_->opened.notify_waiters();
    for (;;) {
      // The waiter is taken before the count is read. In the other order the last caller could
      // notify between the check and the wait, and this one would sleep on.
      auto changed = state_->opened.notified();
      if (state_->arrived >= expected_) break;
      co_await changed.wait();
    }
    co_return ToolOutput::success_with("open");
  }

 private:
  struct State {
    std::atomic<int> arrived{0};
    async::Notify opened;
  };
  int expected_;
  // Held by pointer because execute is const: the pointer stays fixed while the counter behind it
  // changes.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Members are initialized in the order they are declared, and each builds on earlier ones: the
// services need the directory, the registry needs both. Reordering them would use a member before
// it exists.
class ProgramToolTest : public ::testing::Test {
 protected:
  ProgramToolTest() {
    builtin::register_builtins(*registry_, *services_);
    builtin::register_program_with_catalog(
        registry_, std::make_shared<const ProgramCatalog>(ProgramCatalog::with_builtin_programs()));
    for (const char* name : {"echo", "web_search", "git"})
      registry_->register_tool(std::make_shared<ArgsTool>(name));
    program_ = registry_->get("program");
  }

  ToolOutput run(json::Value args, ToolContext context) {
    return rt_.block_on(program_->execute(std::move(args), std::move(context)));
  }
  ToolOutput run(json::Value args) { return run(std::move(args), registry_->context()); }
  // "type" and "source" are written last and replace the same keys in `extra`, which is meant for
  // limits, inputs or the allow list.
  ToolOutput script(std::string source, json::Value extra = json::Value::object()) {
    extra["type"] = "script";
    extra["source"] = std::move(source);
    return run(std::move(extra));
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_.path() / name) << text; }

  async::Runtime rt_{{.worker_threads = 2}};
  nyx::testing::TempDir dir_;
  std::shared_ptr<const workspace::WorkspaceServices> services_ =
      workspace::WorkspaceServices::local(dir_.path());
  std::shared_ptr<ToolRegistry> registry_ =
      ToolRegistry::with_artifact_limits_and_workspace_services(dir_.path(), 256, 16'777'216, services_);
  std::shared_ptr<Tool> program_;
};

// Compares three views of one call: the length the script saw, the text sent to the model and the
// metadata.
TEST_F(ProgramToolTest, ReadsAFileAndReports) {
  write("a.txt", "hello\n");
  auto out = script(
      "async function run(ctx, inputs) {\n"
      "  const r = await ctx.read('a.txt');\n"
      "  return { summary: 'ok', len: r.output.length, exit: r.exitCode, name: r.name };\n"
      "}");
  ASSERT_TRUE(out.success) << out.content;
  const auto& calls = (*out.metadata)["program"]["tool_calls"];
  ASSERT_EQ(calls.size(), 1u);
  // The byte count is taken from the metadata instead of being fixed here, as the read tool
  // decides how its text looks. It can stand in for the script's `length` only while the output is
  // ASCII, because JavaScript counts UTF-16 units.
  const auto bytes = calls[0]["output_bytes"].get<std::uint64_t>();
  // The summary appears on a line of its own and again inside the result, whose keys are sorted:
  // "exit" comes first although the script wrote "summary" first.
  EXPECT_EQ(out.content,
            fmt::format("Program script completed.\nok\n\nTool calls: 1\n1. read (ok, exit_code=0, "
                        "output_bytes={})\n\nResult:\n{{\n  \"exit\": 0,\n  \"len\": {},\n  "
                        "\"name\": \"read\",\n  \"summary\": \"ok\"\n}}",
                        bytes, bytes));
  EXPECT_EQ((*out.metadata)["script_result"]["summary"], "ok");
  EXPECT_EQ((*out.metadata)["program"],
            json::parse(fmt::format(R"({{"language":"javascript","name":"script","runtime":"embedded-quickjs",
                "success":true,"tool_calls":[{{"exit_code":0,"metadata":{},"output_bytes":{},"success":true,
                "tool_name":"read"}}]}})",
                                    json::to_string(calls[0]["metadata"]), bytes)));
}

// Each case fails one check, and the cases follow the order in which the checks are made. None of
// them yields metadata, since no script has run.
TEST_F(ProgramToolTest, RefusesBeforeRunning) {
  // The file exists, so its refusal must come from the upper-case suffix and not from a failed
  // read.
  write("s.JS", "async function run() { return 1 }");
  struct Case {
    json::Value args;
    std::string message;
  };
  // One byte over the limit. The blank text has no run function either, so the size message also
  // shows that the size is checked first.
  const std::string big(kMaxScriptSourceBytes + 1, ' ');
  // The fetch case has the call only inside a comment and is still refused, so screening goes by
  // the text and not by what would run. The last case shows that an arrow function bound to `run`
  // is no entry point.
  const std::vector<Case> cases = {
      {{{"source", "x"}}, "type parameter is required"},
      {{{"type", "flow"}}, "Unsupported program type: flow. Only \"script\" is supported."},
      {{{"type", "script"}, {"language", "ts"}, {"source", "x"}}, "Unsupported script language: ts"},
      {{{"type", "script"}}, "program script requires either source or path"},
      {{{"type", "script"}, {"path", "s.JS"}}, "program script path must point to a .js or .mjs file"},
      {{{"type", "script"}, {"source", big}},
       "script source is too large: 196609 bytes exceeds 196608 bytes"},
      {{{"type", "script"}, {"source", "// fetch('x')\nasync function run() {}"}},
       "fetch is not allowed inside PTC scripts; use ctx tools instead"},
      {{{"type", "script"}, {"source", "import('a'); import fs from 'b'"}},
       "imports are not allowed inside PTC scripts"},
      {{{"type", "script"}, {"source", "const run = async () => 1;"}},
       "program script failed: PTC script must define async function run(ctx, inputs)"},
  };
  for (const auto& c : cases) {
    auto out = run(c.args);
    EXPECT_FALSE(out.success) << c.args.dump();
    EXPECT_EQ(out.content, c.message) << c.args.dump();
    EXPECT_FALSE(out.metadata);
  }
  // Only the start of the message is compared here, because the rest comes from the file system's
  // own error.
  auto missing = run({{"type", "script"}, {"path", "none.js"}});
  EXPECT_TRUE(missing.content.starts_with("failed to read script path 'none.js': ")) << missing.content;
  // A path leading out of the workspace fails in the resolver, hence "resolve" and not "read" in
  // the message.
  auto outside = run({{"type", "script"}, {"path", "../x.js"}});
  EXPECT_TRUE(outside.content.starts_with("failed to resolve script path: ")) << outside.content;
}

TEST_F(ProgramToolTest, LoadsSourcesAndEntryForms) {
  write("s.mjs", "export default async function run(ctx, inputs) { return { from: 'file', inputs } }");
  // The number given as "source" is passed over in favour of the path, and the explicit null
  // inputs reach the script as null, not as an empty object.
  auto from_file = run({{"type", "script"}, {"source", 5}, {"path", "s.mjs"}, {"inputs", nullptr}});
  ASSERT_TRUE(from_file.success) << from_file.content;
  EXPECT_EQ((*from_file.metadata)["script_result"], json::parse(R"({"from":"file","inputs":null})"));

  // Padding with spaces brings the source to exactly the limit, which must still be accepted. The
  // function is not async, so a plain one serves as an entry point too.
  std::string exact = "function run() { return 7 }\n";
  exact += std::string(kMaxScriptSourceBytes - exact.size(), ' ');
  auto accepted = script(exact);
  ASSERT_TRUE(accepted.success) << accepted.content;
  EXPECT_EQ((*accepted.metadata)["script_result"], 7);

  // The words "function run" in the comment satisfy the check for an entry point. The mistake
  // shows only in the engine, where the name run is not bound.
  auto comment_only = script("// function run is missing\nasync function walk() {}");
  EXPECT_TRUE(comment_only.content.starts_with("program script error:\nReferenceError"))
      << comment_only.content;
}

// Replaces the whole registry so that the helpers reach echoing tools instead of the built-in
// ones.
TEST_F(ProgramToolTest, CtxHelpersSendTheirArguments) {
  // The helpers' tools, answering with what they were sent.
  registry_ =
      ToolRegistry::with_artifact_limits_and_workspace_services(dir_.path(), 256, 16'777'216, services_);
  for (const char* name : {"read", "grep", "glob", "ls", "bash", "git", "web_search", "echo"}) {
    registry_->register_tool(std::make_shared<ArgsTool>(name));
  }
  builtin::register_program_with_catalog(registry_, nullptr);
  // The tool must be fetched again: the earlier one refers to the registry that was just replaced,
  // and only weakly.
  program_ = registry_->get("program");
  // Helpers differ in what they resolve to. Those parsed directly, such as readFile, grep and ls,
  // give the output text; read, git, webSearch, verify and tool give a result object whose
  // `output` is parsed.
  auto out = script(R"js(async function run(ctx) {
    const args = async (p) => JSON.parse((await p).output ?? await p);
    return {
      readFile: JSON.parse(await ctx.readFile("a", { file_path: "b", limit: 2 })),
      read: JSON.parse((await ctx.read("a")).output),
      grep: JSON.parse(await ctx.grep("p", { pattern: "q", path: "src" })),
      glob: JSON.parse(await ctx.glob("*.rs")),
      ls: JSON.parse(await ctx.ls()),
      bash: JSON.parse(await ctx.bash("echo hi")),
      git: JSON.parse((await ctx.git({ command: "status" })).output),
      web: JSON.parse((await ctx.webSearch({ query: "q" })).output),
      verify: JSON.parse((await ctx.verify({ command: "make" })).output),
      viaTool: JSON.parse((await ctx.tool("echo", null)).output),
      viaProxy: await ctx.tools.echo({ k: 1 }),
      then: typeof ctx.tools.then,
      has: "anything" in ctx.tools,
      frozen: Object.isFrozen(ctx) && Object.isFrozen(ctx.tools),
    };
  })js",
                    {{"limits", {{"maxToolCalls", 100}}}});
  ASSERT_TRUE(out.success) << out.content;
  // Precedence differs between helpers: readFile keeps its positional path "a" over the option
  // "b", while grep lets the option "q" replace "p". ls without arguments sends ".", and null
  // arguments become an empty object. `then` is undefined on ctx.tools, since a function there
  // would make `await` treat the proxy as a promise.
  EXPECT_EQ((*out.metadata)["script_result"], json::parse(R"({
    "readFile": {"file_path": "a", "limit": 2}, "read": {"file_path": "a"},
    "grep": {"pattern": "q", "path": "src"}, "glob": {"pattern": "*.rs"}, "ls": {"path": "."},
    "bash": {"command": "echo hi"}, "git": {"command": "status"}, "web": {"query": "q"},
    "verify": {"command": "make"}, "viaTool": {},
    "viaProxy": {"exitCode": 0, "metadata": {"tool": "echo"}, "name": "echo", "output": "{\"k\":1}"},
    "then": "undefined", "has": true, "frozen": true})"));
  // Eleven of the entries call a tool; reading `then`, testing with `in` and checking for frozen
  // objects record nothing.
  EXPECT_EQ((*out.metadata)["program"]["tool_calls"].size(), 11u);
}

// Covers refusal by the allow list, the cap on output and the limit on calls in one run. Refused
// and surplus calls throw into the script, while a tool that fails still returns a result.
TEST_F(ProgramToolTest, AdmissionLimitsAndCap) {
  auto out = script(R"js(async function run(ctx) {
    const outcome = async (p) => { try { const r = await p; return [r.exitCode, r.output]; } catch (e) { return e.message; } };
    return [
      await outcome(ctx.tool("nope", {})),
      await outcome(ctx.tool("program", {})),
      await outcome(ctx.tool("echo", { content: "abcdéf" })),
      await outcome(ctx.tool("echo", { fail: true })),
      await outcome(ctx.tool("echo", {})),
      await outcome(ctx.tool("echo", {})),
    ];
  })js",
                    {{"allowed_tools", {"echo", "program", 5}},
                     {"limits", {{"maxToolCalls", 2}, {"maxOutputBytes", 5}, {"unknown", "x"}}}});
  ASSERT_TRUE(out.success) << out.content;
  // The two refused calls use up nothing, so both echo calls fit into a limit of 2, and the failed
  // one counts. The cap of 5 bytes would split "é", whose two bytes are the fifth and sixth, so
  // the text ends at "abcd" with 4 bytes. The unknown limit key does not discard the valid ones.
  EXPECT_EQ((*out.metadata)["script_result"], json::parse(R"([
    "tool 'nope' is not allowed for this PTC script", "tool 'program' is not allowed for this PTC script",
    [0, "abcd"], [1, "faile"],
    "PTC script exceeded maxToolCalls=2", "PTC script exceeded maxToolCalls=2"])"));
  const auto& calls = (*out.metadata)["program"]["tool_calls"];
  // Only admitted calls leave a record; the two refused names and the two calls over the limit are
  // absent.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["output_bytes"], 4);
  EXPECT_EQ(calls[1]["success"], false);
  EXPECT_EQ(calls[1]["exit_code"], 1);
  EXPECT_NE(out.content.find("\n2. echo (failed, exit_code=1, output_bytes=5)"), std::string::npos)
      << out.content;
}

// The inputs hold a "__proto__" key and text with quotes, a backtick, "${" and a line separator,
// which would change the program if pasted in as code. The key must arrive as an own property,
// leaving the real prototype alone.
TEST_F(ProgramToolTest, InputsArriveAsData) {
  auto out = script(R"js(async function run(ctx, inputs) {
    return { keys: Object.keys(inputs), plain: Object.getPrototypeOf(inputs) === Object.prototype,
             inner: inputs.__proto__, text: inputs.t };
  })js",
                    {{"inputs", json::parse(R"({"__proto__": {"x": 1}, "t": "</script>\u2028'\"${x}`"})")}});
  ASSERT_TRUE(out.success) << out.content;
  EXPECT_EQ((*out.metadata)["script_result"],
            json::parse(R"({"keys": ["__proto__", "t"], "plain": true, "inner": {"x": 1},
                           "text": "</script>\u2028'\"${x}`"})"));
}

// Both assignments at the top must be ignored without an exception, or the script would not reach
// its return. It names fetch without calling it, because a source containing fetch('x') is refused
// before the engine starts.
TEST_F(ProgramToolTest, SandboxOffersNoHostObjects) {
  auto out = script(R"js(async function run(ctx) {
    fetch = 1; globalThis.__nyxCtx = null;
    let blocked;
    try { Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0); } catch (e) { blocked = String(e); }
    return { fetch: typeof fetch, ws: typeof globalThis["Web" + "Socket"], ctx: typeof globalThis.__nyxCtx,
             others: [typeof std, typeof os, typeof console, typeof setTimeout, typeof require, typeof print],
             blocked };
  })js");
  ASSERT_TRUE(out.success) << out.content;
  const auto& result = (*out.metadata)["script_result"];
  EXPECT_EQ(result["fetch"], "undefined");
  EXPECT_EQ(result["ws"], "undefined");
  EXPECT_EQ(result["ctx"], "object");
  EXPECT_EQ(result["others"],
            json::parse(R"(["undefined","undefined","undefined","undefined","undefined","undefined"])"));
  // Atomics.wait without a timeout would block the script's thread. The engine rejects it with a
  // TypeError, which the script catches and returns as text.
  EXPECT_TRUE(result["blocked"].get<std::string>().starts_with("TypeError")) << result;
}

// A property that is neither writable nor configurable cannot be assigned, redefined or deleted,
// so a script cannot put its own value in place of these names.
TEST_F(ProgramToolTest, SandboxGlobalsAreFixed) {
  auto out = script(R"js(async function run(ctx) {
    const names = ["__nyxCtx", "__nyxInputs", "fetch", "Web" + "Socket", "Worker"];
    return names.map((name) => {
      const d = Object.getOwnPropertyDescriptor(globalThis, name);
      return [name, d.writable, d.enumerable, d.configurable];
    });
  })js",
                    {{"inputs", {{"n", 1}}}});
  ASSERT_TRUE(out.success) << out.content;
  EXPECT_EQ((*out.metadata)["script_result"], json::parse(R"([["__nyxCtx", false, false, false],
      ["__nyxInputs", false, false, false], ["fetch", false, false, false],
      ["WebSocket", false, false, false], ["Worker", false, false, false]])"));
}

// The script runs after the prelude; its errors name the lines of the text
// the two make together, whatever inputs the run has.
TEST_F(ProgramToolTest, ScriptErrorsNameTheirLines) {
  // The text contains a newline and a line separator. If either reached the prelude unescaped, it
  // could shift the line numbers of the script behind it.
  const json::Value inputs = {{"text", "a\nb\u2028c"}};
  const std::string prelude = script_prelude(inputs);
  const auto line = [&](int in_source) {
    return "<program>:" + std::to_string(std::count(prelude.begin(), prelude.end(), '\n') + 1 + in_source);
  };
  struct Case {
    std::string source;
    int line;
  };
  // The first case fails while running and the second while being parsed, so both kinds of error
  // must use the same numbering. The blank line in the second one counts.
  const std::vector<Case> cases = {
      {"async function run(ctx) {\n  return null.x;\n}", 2},
      {"async function run(ctx) {\n\n  let = = 1;\n}", 3},
  };
  for (const auto& c : cases) {
    auto out = script(c.source, {{"inputs", inputs}});
    EXPECT_FALSE(out.success);
    EXPECT_NE(out.content.find(line(c.line)), std::string::npos) << c.source << "\n" << out.content;
  }
}

// A script's own failure must reach the model with its own text and not be mistaken for a time-out
// or a fault of the host.
TEST_F(ProgramToolTest, ScriptErrorsKeepTheirOwnText) {
  struct Case {
    std::string body;
    std::string contains;
  };
  // An Error reading "interrupted" must stay a script error and not turn into the time-out
  // message. Stack and memory exhaustion end the script, not the process. The body with the early
  // brace closes run, replaces JSON.stringify at the top level and opens a block for the final
  // brace to close, so the host receives text that is not JSON.
  const std::vector<Case> cases = {
      {"throw new Error('interrupted')", "program script error:\nError: interrupted"},
      {"const f = () => f(); f()", "program script error:\nInternalError: stack overflow"},
      {"const a = []; for (;;) a.push('x'.repeat(1 << 16) + a.length)",
       "program script error:\nInternalError: out of memory"},
      {"return undefined", "program script error:\nrun gave no JSON text"},
      {"return 1 } JSON.stringify = () => '{bad'; {",
       "program script error:\nprogram script returned invalid JSON: "},
      {"await new Promise((_, reject) => reject('plain'))", "program script error:\nplain"},
  };
  for (const auto& c : cases) {
    auto out = script("async function run(ctx) { " + c.body + " }");
    EXPECT_FALSE(out.success);
    EXPECT_TRUE(out.content.starts_with(c.contains)) << c.body << "\n" << out.content;
  }
}

// The loop never awaits, so the run can end only if the engine itself is interrupted. The lower
// bound shows that the budget was granted in full, the upper one that the thread ended soon after
// it.
TEST_F(ProgramToolTest, EndlessLoopTimesOut) {
  const auto start = std::chrono::steady_clock::now();
  auto out = script("async function run() { for (;;) {} }", {{"limits", {{"timeoutMs", 200}}}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(out.content, "program script timed out after 200 ms");
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 2s);
}

// Here the script is idle, waiting for a call that ignores cancellation. The run must end without
// that call's answer.
TEST_F(ProgramToolTest, StuckNestedCallCannotHoldTheRun) {
  // The callback runs on a runtime thread while the test reads the token on its own, so both sides
  // take the mutex.
  std::mutex mu;
  std::optional<async::CancellationToken> nested_token;
  registry_->register_tool(std::make_shared<StuckTool>([&](const ToolContext& c) {
    std::lock_guard lock(mu);
    nested_token = c.cancellation;
  }));
  const auto start = std::chrono::steady_clock::now();
  auto out = script("async function run(ctx) { await ctx.tool('stuck', {}); return 1 }",
                    {{"limits", {{"timeoutMs", 200}}}});
  EXPECT_EQ(out.content, "program script timed out after 200 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  std::lock_guard lock(mu);
  ASSERT_TRUE(nested_token);
  EXPECT_TRUE(nested_token->is_cancelled());  // the nested call was told to stop
}

TEST_F(ProgramToolTest, CallerCancellationWins) {
  auto context = registry_->context();
  // This copy cancels the same token as the one in the context, which is moved into the run below.
  const auto caller = context.cancellation;
  // The cancellation comes from inside the nested call. The script does not await that call, so it
  // is looping when the token changes, and the budget of 60 seconds rules out a time-out as the
  // cause.
  registry_->register_tool(std::make_shared<StuckTool>([caller](const ToolContext&) { caller.cancel(); }));
  auto out = run({{"type", "script"},
                  {"source", "async function run(ctx) { ctx.tool('stuck', {}); for (;;) {} }"},
                  {"limits", {{"timeoutMs", 60000}}}},
                 std::move(context));
  EXPECT_EQ(out.content, "program script cancelled by caller");
}

TEST_F(ProgramToolTest, MoreRunsThanBlockingThreadsAllFinish) {
  // Each run waits at the gate until all have started, then reads through
  // the blocking pool: runs held on that pool would leave no thread for it.
  constexpr int kRuns = 4;
  // Two blocking threads for four runs: if a run occupied one of them, two runs would hold both
  // and the others could not start.
  async::Runtime small{{.worker_threads = 2, .blocking_threads = 2}};
  registry_->register_tool(std::make_shared<GateTool>(kRuns));
  write("a.txt", "shared\n");
  const json::Value args{{"type", "script"},
                         {"limits", {{"timeoutMs", 5000}}},
                         {"source",
                          "async function run(ctx) {\n"
                          "  await ctx.tool('gate', {});\n"
                          "  const r = await ctx.read('a.txt');\n"
                          "  return { summary: 'read', exit: r.exitCode };\n"
                          "}"}};
  const auto start = std::chrono::steady_clock::now();
  // The lambda captures by reference and is itself a temporary, but it lives until the end of this
  // full expression, so the coroutine can use its captures until block_on returns.
  auto outs = small.block_on([&]() -> async::Awaitable<std::vector<ToolOutput>> {
    std::vector<async::JoinHandle<ToolOutput>> runs;
    // All runs are started before the first join. Joining inside this loop would leave the first
    // run alone at the gate until its budget ran out.
    for (int i = 0; i < kRuns; ++i)
      runs.push_back(async::spawn(program_->execute(args, registry_->context())));
    std::vector<ToolOutput> done;
    for (auto& run : runs) done.push_back(co_await run.join());
    co_return done;
  }());
  // The bound lies below the budget of 5 seconds, so a run that only ended by timing out would
  // fail here too.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  for (const auto& out : outs) {
    ASSERT_TRUE(out.success) << out.content;
    EXPECT_EQ((*out.metadata)["script_result"]["exit"], 0);
  }
}

TEST_F(ProgramToolTest, ShutdownEndsARunningScript) {
  // Held by pointer so that the test can destroy the runtime at a chosen moment, while the script
  // is still looping.
  auto small =
      std::make_unique<async::Runtime>(async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1});
  // Shared because the callback kept by the tool needs it as well. set_value may be called only
  // once, which fits the single nested call.
  auto started = std::make_shared<std::promise<void>>();
  registry_->register_tool(
      std::make_shared<StuckTool>([started](const ToolContext&) { started->set_value(); }));
  auto run = small->spawn(
      program_->execute({{"type", "script"},
                         {"source", "async function run(ctx) { ctx.tool('stuck', {}); for (;;) {} }"},
                         {"limits", {{"timeoutMs", 60000}}}},
                        registry_->context()));
  run.detach();
  // Waits until the nested call has arrived, which proves that the script's thread is running.
  // Without this, the shutdown could come before there was a script to stop.
  ASSERT_EQ(started->get_future().wait_for(5s), std::future_status::ready);
  const auto start = std::chrono::steady_clock::now();
  small.reset();  // aborts the run, whose script thread must end and be joined
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(ProgramCatalog, BuiltinsAndInsertion) {
  auto catalog = ProgramCatalog::with_builtin_programs();
  ASSERT_EQ(catalog.templates().size(), 2u);
  EXPECT_EQ(catalog.templates()[0].name, "program_code_search");
  const auto& map = catalog.templates()[1];
  // One listing step and six glob steps. Index 6 is therefore the last file of the list,
  // AGENTS.md.
  ASSERT_EQ(map.steps.size(), 7u);
  EXPECT_EQ(map.steps[6].label, "find_AGENTS.md");
  // The placeholder is expected unchanged, as building a template fills in no values.
  EXPECT_EQ(map.steps[6].arguments, json::parse(R"({"path":"{{path}}","pattern":"AGENTS.md"})"));
  EXPECT_EQ(catalog.templates()[0].steps[0].arguments,
            json::parse(R"({"context":2,"glob":"{{glob}}","path":"{{path}}","pattern":"{{query}}"})"));
  EXPECT_TRUE(catalog.templates()[0].parameters[0].required);

  // A held name keeps the size at 2 and the position at 1, with only the content new. The unknown
  // name further down is appended at index 2.
  catalog.insert(ProgramTemplate::create("program_repo_map", "again"));
  ASSERT_EQ(catalog.templates().size(), 2u);
  EXPECT_EQ(catalog.templates()[1].description, "again");
  catalog.insert(ProgramTemplate::create("mine", "new"));
  ASSERT_EQ(catalog.templates().size(), 3u);
  EXPECT_EQ(catalog.templates()[2].name, "mine");
}

TEST(ProgramArguments, LimitsAndAllowList) {
  // The negative maxToolCalls also discards the valid timeoutMs, so the budget later falls back to
  // a default instead of 1000.
  const json::Value bad = {{"limits", {{"timeoutMs", 1000}, {"maxToolCalls", -1}}}};
  EXPECT_FALSE(script_limits(bad).timeout_ms);
  // 2.0 is a whole number but is stored as a floating-point value, and that is enough to reject
  // it.
  EXPECT_FALSE(script_limits({{"limits", {{"timeoutMs", 2.0}}}}).timeout_ms);
  EXPECT_EQ(script_limits({{"limits", {{"timeoutMs", 5}}}}).timeout_ms, 5u);
  // "task" is available but not on the list, so the short default of 30 seconds applies.
  const auto only_read = script_allowed_tools({{"allowed_tools", {"read"}}}, {"read", "task"});
  EXPECT_EQ(effective_limits(script_limits(bad), only_read).timeout_ms, 30'000u);
  // Without a list all available names are taken except the two barred ones. "task" remains, and
  // its presence raises the default budget to 600 seconds.
  const auto all = script_allowed_tools(json::Value::object(), {"program", "parallel_task", "read", "task"});
  EXPECT_EQ(all, (std::set<std::string>{"read", "task"}));
  EXPECT_EQ(effective_limits({}, all).timeout_ms, 600'000u);
}

}  // namespace
}  // namespace nyx::tools::program
