/*
 * Runs the executor on real temporary workspaces and checks what can be seen from outside:
 * results, captured log lines, trace events and registry content. ExecutorFixture::run drives the
 * coroutine to its end, so a tool run reads as a plain call. Log text serves as evidence for
 * registration order as well as for calls, so these tests also fix its wording. The last two tests
 * leave the executor aside and check the schemas and capabilities declared for the built-in tools.
 */
#include "core/tools/tool_executor.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "core/tools/builtin/builtin_identity.hpp"
#include "core/tools/builtin/git_tool.hpp"
#include "core/tools/builtin/registration.hpp"
#include "core/tools/builtin/unavailable_tool.hpp"
#include "core/tools/fake_tool_test_support.hpp"
#include "core/trace/in_memory_trace_sink.hpp"
#include "core/workspace/services.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools {
namespace {

using test_support::echo;

// Member order carries meaning: dir comes first so that it outlives the executor, and the executor
// is built before scoped installs the sink, which keeps the registration lines out of logs.
struct ExecutorFixture {
  testing::TempDir dir;
  async::Runtime rt{{.worker_threads = 1}};
  std::shared_ptr<ToolExecutor> executor = ToolExecutor::create(dir.path().native());
  std::shared_ptr<trace::InMemoryTraceSink> traces = std::make_shared<trace::InMemoryTraceSink>();
  std::shared_ptr<log::CaptureSink> logs = std::make_shared<log::CaptureSink>();
  log::ScopedSink scoped{logs};

  ExecutorFixture() { executor->registry()->set_trace_sink(traces); }

  // Takes the context from the registry, which supplies the path resolver the boundary check
  // insists on. An exception inside the coroutine comes out of block_on, so tests can expect it
  // here.
  ToolResult run(std::string name, json::Value args) {
    return rt.block_on(
        executor->execute_with_context(std::move(name), std::move(args), executor->registry()->context()));
  }
  // Filtering by target leaves out what other components log, which lets the tests compare whole
  // lists.
  std::vector<std::string> messages(log::Level level) const {
    std::vector<std::string> out;
    for (const auto& e : logs->events()) {
      if (e.level == level && e.target == "nyx_code_core::tools") out.push_back(e.message);
    }
    return out;
  }
};

// list() returns names sorted, so the order of registration is recovered from the log lines.
// Rewording the prefix in the registration code would leave this list empty.
std::vector<std::string> registered_in_order(const log::CaptureSink& sink) {
  std::vector<std::string> names;
  constexpr std::string_view prefix = "Registering builtin tool: ";
  for (const auto& e : sink.events()) {
    if (e.message.starts_with(prefix)) names.push_back(e.message.substr(prefix.size()));
  }
  return names;
}

TEST(ToolExecutor, LocalWorkspaceGetsEveryBuiltinInRegistrationOrder) {
  testing::TempDir dir;
  auto logs = std::make_shared<log::CaptureSink>();
  // The sink must be in place before create, since registration happens inside it.
  log::ScopedSink scoped(logs);
  auto executor = ToolExecutor::create(dir.path().native());

  const std::vector<std::string> order = {"read", "ls",  "write",     "edit",       "patch", "bash",   "grep",
                                          "glob", "git", "web_fetch", "web_search", "batch", "program"};
  EXPECT_EQ(registered_in_order(*logs), order);
  auto sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(executor->registry()->list(), sorted);
  EXPECT_EQ(executor->registry()->artifact_store().max_artifacts(), 256u);
  EXPECT_EQ(executor->registry()->artifact_store().max_bytes(), 16'777'216u);
  EXPECT_EQ(executor->registry()->context().command_env, nullptr);
}

TEST(ToolExecutor, CapabilityFlagsGateTheBuiltins) {
  testing::TempDir dir;
  const auto local = workspace::WorkspaceServices::local(dir.path());
  struct Case {
    bool read, write, exec, search, git;
    bool keep_runner;
    std::vector<std::string> expected;
  };
  // The columns are read, write, exec, search, git, keep_runner, then the expected names. The web
  // tools appear in every row, as none of these flags governs them. edit and patch are in neither
  // the read-only nor the write-only row, though the record copied from the local services further
  // down gets them.
  const std::vector<Case> cases = {
      {true, false, false, false, false, true, {"read", "ls", "web_fetch", "web_search"}},
      {false, true, false, false, false, true, {"write", "web_fetch", "web_search"}},
      {false, false, true, false, false, false, {"web_fetch", "web_search"}},  // exec asked, no runner
      {false, false, false, true, true, true, {"grep", "glob", "git", "web_fetch", "web_search"}},
      {false, false, false, false, false, true, {"web_fetch", "web_search"}},
  };
  for (const auto& c : cases) {
    workspace::WorkspaceServicesBuilder builder;
    // Assigning through the base class copies the handles alone; the flags are then set one by one
    // from the row.
    static_cast<workspace::WorkspaceHandles&>(builder) = *local;
    if (!c.keep_runner) builder.command_runner = nullptr;
    builder.can_read = c.read;
    builder.can_write = c.write;
    builder.can_exec = c.exec;
    builder.can_search = c.search;
    builder.can_git = c.git;
    auto services = builder.build();
    auto registry = ToolRegistry::with_artifact_limits_and_workspace_services(dir.path(), 4, 64, services);
    auto logs = std::make_shared<log::CaptureSink>();
    log::ScopedSink scoped(logs);
    builtin::register_builtins(*registry, *services);
    EXPECT_EQ(registered_in_order(*logs), c.expected);
  }

  // A record built by hand may claim what it has no handle for.
  auto claimed = std::make_shared<workspace::WorkspaceServices>(*local);
  // Skips the builder and sets the flags directly. bash, grep, glob and git still stay out, which
  // shows that registration looks at the handle as well as the flag.
  claimed->can_exec = claimed->can_search = claimed->can_git = true;
  claimed->command_runner = nullptr;
  claimed->search = nullptr;
  claimed->git = nullptr;
  auto registry = ToolRegistry::with_artifact_limits_and_workspace_services(dir.path(), 4, 64, claimed);
  auto logs = std::make_shared<log::CaptureSink>();
  log::ScopedSink scoped(logs);
  builtin::register_builtins(*registry, *claimed);
  EXPECT_EQ(registered_in_order(*logs),
            (std::vector<std::string>{"read", "ls", "write", "edit", "patch", "web_fetch", "web_search"}));
}

TEST(ToolExecutor, GitIsTheRealToolWhenTheWorkspaceHasGit) {
  ExecutorFixture f;
  // The cast tells the real class from another tool registered under the same name, such as an
  // unavailable one.
  EXPECT_NE(dynamic_cast<const builtin::GitTool*>(f.executor->registry()->get("git").get()), nullptr);
  // The temporary directory is no repository, so the tool fails, and does so with a result and
  // exit code 1, not an exception.
  const ToolResult result = f.run("git", {{"command", "status"}});
  EXPECT_EQ(result.output, "git status failed: The workspace is not a git repository");
  EXPECT_EQ(result.exit_code, 1);
}

TEST(ToolExecutor, BuildInstallsTheCommandEnvironment) {
  testing::TempDir dir;
  auto executor = ToolExecutor::build(dir.path().native(), CommandEnv{{"A", "1"}}, 4, 64,
                                      workspace::WorkspaceServices::local(dir.path()));
  ASSERT_NE(executor->command_env(), nullptr);
  EXPECT_EQ(executor->registry()->context().command_env, executor->command_env());
  EXPECT_EQ(executor->command_env()->at("A"), "1");
}

TEST(ToolExecutor, BoundaryCheckRefusesBeforeAnythingRuns) {
  ExecutorFixture f;
  try {
    f.run("read", {{"file_path", "../x"}});
    FAIL() << "expected a boundary error";
  } catch (const Error& e) {
    EXPECT_TRUE(std::string_view(e.what()).starts_with(
        "Workspace boundary check failed for tool 'read' path '../x': "))
        << e.what();
  }
  // An absolute path is refused like a climbing one. a/../../b goes down one level and up two,
  // ending above the root, so the first component alone would not reveal it.
  EXPECT_THROW(f.run("grep", {{"path", "/etc"}, {"pattern", "x"}}), Error);
  EXPECT_THROW(f.run("edit", {{"file_path", "a/../../b"}}), Error);
  // The empty lists prove the order of steps: the refusal comes before the invocation log and
  // before the registry.
  EXPECT_TRUE(f.messages(log::Level::Info).empty());
  EXPECT_TRUE(f.traces->events().empty());

  // Missing or non-text paths, and tools outside the table, are the tool's business.
  struct Case {
    std::string name;
    json::Value args;
    std::string output_start;
    int exit_code;
  };
  for (const auto& c : std::vector<Case>{
           {"read", json::Value::object(), "file_path parameter is required", 1},
           {"read", {{"file_path", 7}}, "file_path parameter is required", 1},
           {"ls", {{"file_path", "../x"}}, "Directory: ", 0},  // ls reads "path": the root is listed
       }) {
    const auto result = f.run(c.name, c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name;
    EXPECT_TRUE(result.output.starts_with(c.output_start)) << result.output;
    EXPECT_FALSE(result.error_kind);
  }
  // bash has no path argument: its command runs as written.
  const auto ran = f.run("bash", {{"command", "cat ../x"}, {"path", "../x"}});
  EXPECT_TRUE(ran.output.starts_with("cat: ../x: ")) << ran.output;
  EXPECT_EQ(ran.exit_code, 1);
  // Three table calls and one bash call make four; the three refused calls above left none.
  EXPECT_EQ(f.traces->events().size(), 4u);
}

TEST(ToolExecutor, InvocationLogLines) {
  ExecutorFixture f;
  // {"path":".","pattern":"x"} is 26 bytes when serialized without spaces, and [1] is 3. An array
  // has no keys, hence arg_keys=[] for the second call.
  f.run("grep", {{"path", "."}, {"pattern", "x"}});
  f.run("nope", json::Value::array({1}));
  const std::vector<std::string> info = {
      R"(Executing tool: grep (arg_keys=["path", "pattern"], 26 bytes))",
      "Tool grep completed with exit_code=0",  // no match is a successful search
      "Executing tool: nope (arg_keys=[], 3 bytes)",
      "Tool nope completed with exit_code=1",
  };
  EXPECT_EQ(f.messages(log::Level::Info), info);
  const std::vector<std::string> trace = {R"(Tool grep full args: {"path":".","pattern":"x"})",
                                          "Tool nope full args: [1]"};
  EXPECT_EQ(f.messages(log::Level::Trace), trace);

  f.executor->register_dynamic_tool(echo("boom"));
  // The executor logs the exception and passes it on, so both the throw and the Error line are
  // checked.
  EXPECT_ANY_THROW(f.run("boom", {{"throw", "disk on fire"}}));
  EXPECT_EQ(f.messages(log::Level::Error), std::vector<std::string>{"Tool boom failed: disk on fire"});
}

TEST(ToolExecutor, InvocationLinesAreNotBuiltBelowTheirLevel) {
  ExecutorFixture f;
  auto info_only = std::make_shared<log::CaptureSink>(log::Level::Info);
  log::ScopedSink scoped(info_only);
  f.run("ls", json::Value::object());
  for (const auto& e : info_only->events()) EXPECT_NE(e.level, log::Level::Trace);
  // The two are the invocation and the completion line, so a further Info line from the registry
  // would also break this count.
  EXPECT_EQ(info_only->events().size(), 2u);
}

TEST(ToolExecutor, ChangedFilePathJoinsTheMetadata) {
  struct Case {
    std::string tool;
    std::optional<json::Value> metadata;
    std::optional<json::Value> expected;
  };
  // One row per shape: absent and null metadata become a new object, an object keeps n while its
  // old file_path is replaced, text is left alone, and read is not a file-changing tool.
  const std::vector<Case> cases = {
      {"edit", std::nullopt, json::Value{{"file_path", "a.txt"}}},
      {"write", json::Value(nullptr), json::Value{{"file_path", "a.txt"}}},
      {"patch", json::Value{{"n", 1}, {"file_path", "old"}}, json::Value{{"n", 1}, {"file_path", "a.txt"}}},
      {"edit", json::Value("text"), json::Value("text")},
      {"read", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ToolResult result;
    result.metadata = c.metadata;
    ToolExecutor::attach_diff_metadata(c.tool, {{"file_path", "a.txt"}}, result);
    EXPECT_EQ(result.metadata, c.expected) << c.tool;
  }
  // A non-text path must not leave even an empty object behind.
  ToolResult untouched;
  ToolExecutor::attach_diff_metadata("edit", {{"file_path", 3}}, untouched);
  EXPECT_EQ(untouched.metadata, std::nullopt);

  ExecutorFixture f;
  const auto result = f.run("write", {{"file_path", "notes.txt"}, {"content", "x"}});
  ASSERT_TRUE(result.metadata);
  EXPECT_EQ(result.metadata->at("file_path"), "notes.txt");
  EXPECT_EQ(result.metadata->at("after"), "x");  // the tool's own, kept beside the executor's change record
  EXPECT_TRUE(result.metadata->contains("change"));
}

TEST(ToolExecutor, RestoreOnlyWhatIsStillInstalled) {
  ExecutorFixture f;
  // The echo tools here share one name, so the pointer is what tells them apart; restoring has to
  // compare identity.
  auto original = echo("mcp__db__query");
  f.executor->register_dynamic_tool(original);
  auto installed = echo("mcp__db__query");
  auto shadow = f.executor->register_dynamic_tool_with_shadow(installed);
  EXPECT_FALSE(shadow.rejected);
  EXPECT_EQ(shadow.replaced, original);
  EXPECT_TRUE(f.executor->restore_dynamic_tool_if_same("mcp__db__query", installed, shadow.replaced));
  EXPECT_EQ(f.executor->registry()->get("mcp__db__query"), original);

  // Another owner replaced the tool in between: it stays.
  f.executor->register_dynamic_tool_with_shadow(installed);
  auto other = echo("mcp__db__query");
  f.executor->register_dynamic_tool(other);
  EXPECT_FALSE(f.executor->restore_dynamic_tool_if_same("mcp__db__query", installed, original));
  EXPECT_EQ(f.executor->registry()->get("mcp__db__query"), other);

  // Nothing to put back: the name goes.
  EXPECT_TRUE(f.executor->restore_dynamic_tool_if_same("mcp__db__query", other, nullptr));
  EXPECT_FALSE(f.executor->registry()->contains("mcp__db__query"));
  // read and bash are built in: shadowing one reports a rejection, and adding if absent returns
  // false because the name is taken.
  EXPECT_TRUE(f.executor->register_dynamic_tool_with_shadow(echo("read")).rejected);
  EXPECT_FALSE(f.executor->register_dynamic_tool_if_absent(echo("bash")));
}

TEST(BuiltinIdentity, SchemasAcceptTheirOwnExamples) {
  testing::TempDir dir;
  auto registry = ToolRegistry::with_artifact_limits_and_workspace_services(
      dir.path(), 4, 64, workspace::WorkspaceServices::local(dir.path()));
  for (const auto& identity : builtin::builtin_identities()) {
    registry->register_builtin(builtin::unavailable_builtin(identity.name));
  }
  EXPECT_EQ(registry->list().size(), builtin::builtin_identities().size());
  for (const auto& identity : builtin::builtin_identities()) {
    const auto schema = registry->get(identity.name)->parameters();
    ASSERT_TRUE(schema.is_object()) << identity.name;
    EXPECT_EQ(schema["type"], "object") << identity.name;
    // A schema without examples falls back to an empty array and passes with nothing tried.
    // std::nullopt from validate_arguments means accepted.
    for (const auto& example : schema.value("examples", json::Value::array())) {
      EXPECT_EQ(registry->validate_arguments(identity.name, example), std::nullopt) << identity.name;
    }
  }
  // The counter-check: a limit of 0 must be refused, which shows that the validator does not
  // accept everything.
  EXPECT_NE(registry->validate_arguments("read", {{"file_path", "a"}, {"limit", 0}}), std::nullopt);
}

TEST(BuiltinIdentity, CapabilitiesFollowTheArguments) {
  const auto caps = [](std::string_view tool, json::Value args) {
    return builtin::builtin_identity(tool).capabilities(args);
  };
  // The record expected of git commands that only read. status differs from it in the last flag
  // alone; of diff just the kind is checked.
  const ToolCapabilities reading_git{8, ToolOutputKind::General, true, true, true, true, true};
  EXPECT_EQ(caps("git", {{"command", "log"}}), reading_git);
  EXPECT_EQ(caps("git", {{"command", "diff"}}).kind, ToolOutputKind::FileChange);
  EXPECT_EQ(caps("git", {{"command", "status"}}),
            (ToolCapabilities{8, ToolOutputKind::General, true, true, true, true, false}));
  // Bare stash, and worktree without a subcommand, count as reading; a message, include_untracked,
  // a branch name or the add subcommand moves the call to the default record.
  EXPECT_EQ(caps("git", {{"command", "stash"}}), reading_git);
  EXPECT_EQ(caps("git", {{"command", "stash"}, {"message", "wip"}}), ToolCapabilities{});
  EXPECT_EQ(caps("git", {{"command", "stash"}, {"include_untracked", true}}), ToolCapabilities{});
  EXPECT_EQ(caps("git", {{"command", "branch"}, {"name", "b"}}), ToolCapabilities{});
  EXPECT_EQ(caps("git", {{"command", "worktree"}}), reading_git);
  EXPECT_EQ(caps("git", {{"command", "worktree"}, {"subcommand", "add"}}), ToolCapabilities{});
  EXPECT_EQ(caps("git", {{"command", "commit"}}), ToolCapabilities{});
  // Arguments that are not an object hold no command field, so the default record applies.
  EXPECT_EQ(caps("git", json::Value("log")), ToolCapabilities{});
  EXPECT_TRUE(caps("write", {{"mode", "append"}}).idempotent);
  EXPECT_FALSE(caps("write", {{"mode", "overwrite"}}).idempotent);
  EXPECT_EQ(caps("read", nullptr).parallel_width, 16u);
}

}  // namespace
}  // namespace nyx::tools
