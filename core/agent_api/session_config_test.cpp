/*
 * Checks how session options are resolved: the order and wording of refusals, the spellings
 * accepted from the environment, the choice of model and call settings, and the stores, MCP
 * sources and limits that come out. Plain tests call the free functions directly, while fixture
 * tests also drive ResolvedSessionConfig::resolve on a real runtime with a temporary workspace.
 * Variables come from a map wrapped as a lookup function, so the resolution under test does not
 * read the process environment. Some tests replace the fixture's agent midway, and later calls
 * then resolve against the new one.
 */
#include "core/agent_api/session_config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/agent_api/test_code_config.hpp"
#include "core/mcp/manager.hpp"
#include "core/memory/agent_memory.hpp"
#include "core/store/file_session_store.hpp"
#include "core/store/memory_session_store.hpp"
#include "memory/file_memory_store.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent_api {
namespace {

using error::CodeError;
using error::SessionBuildResource;
using Env = std::map<std::string, std::string>;

// The closure owns the map, so copies of the lookup stay valid inside coroutines and blocking
// jobs. A missing name gives nullopt, which is distinct from a name set to empty text.
rl_trajectory::EnvLookup lookup(Env env) {
  return [env = std::move(env)](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

config::CodeConfig code_config() { return test_code_config(); }

// Validation refuses options without a session id, so tests that want to get past that check start
// here.
SessionOptions with_id(SessionOptions o = {}) {
  o.session_id = "s1";
  return o;
}

// Copies of the two parts of a SessionConfiguration error, kept because the caught exception is
// gone once the handler ends.
struct ConfigFailure {
  std::string field;
  std::string message;
};

// Gives nullopt when f throws nothing. A CodeError of another kind also gives nullopt but records
// a test failure, and an exception that is not a CodeError passes through to the test.
template <class F>
std::optional<ConfigFailure> configuration_failure(F&& f) {
  try {
    f();
  } catch (const CodeError& e) {
    if (auto* c = e.get_if<CodeError::SessionConfiguration>()) return ConfigFailure{c->field, c->message};
    ADD_FAILURE() << "other error: " << e.message();
  }
  return std::nullopt;
}

// Each test gets its own runtime, workspace and agent. resolve reads the agent member at the time
// of the call, so assigning a new agent changes what later calls see.
class SessionConfigTest : public ::testing::Test {
 protected:
  std::shared_ptr<Agent> make_agent(config::CodeConfig c) {
    return rt.block_on(Agent::from_config(std::move(c)));
  }

  ResolvedSessionConfig resolve(SessionOptions o, Env env = {}) {
    return rt.block_on(
        ResolvedSessionConfig::resolve(std::move(o), agent, workspace.path(), lookup(std::move(env))));
  }
  // An empty result means that resolution succeeded; the resolved record is then dropped.
  // Exceptions other than CodeError are not caught.
  std::optional<CodeError> resolve_error(SessionOptions o, Env env = {}) {
    try {
      resolve(std::move(o), std::move(env));
    } catch (const CodeError& e) {
      return e;
    }
    return std::nullopt;
  }

  // Must be declared before agent, whose initializer calls make_agent and blocks on this runtime.
  // Members are built in declaration order and destroyed in reverse, so the runtime also outlives
  // the agent.
  async::Runtime rt;
  testing::TempDir workspace;
  // A default model is needed because session_llm_config refuses options that name neither a model
  // nor a client when the configuration has none.
  std::shared_ptr<Agent> agent = make_agent([] {
    auto c = code_config();
    c.default_model = "openai/gpt-4o";
    return c;
  }());
};

// Every check failing at once: each fix reveals the next row of the table.
TEST(ValidateSessionOptions, ChecksRunInTheirFixedOrder) {
  testing::TempDir dir;
  SessionOptions o;
  // Built directly and not opened, as validation looks only at whether the pointer is set.
  o.memory_store = std::make_shared<memory::FileMemoryStore>(dir.path(), memory::DateClock::system(),
                                                             std::vector<memory::IndexEntry>{});
  o.file_memory_dir = dir / "memory";
  o.session_store = std::make_shared<store::MemorySessionStore>();
  o.file_session_store_dir = dir / "sessions";
  // NaN covers the non-finite case, while the temperature below is finite and just over the upper
  // end.
  o.auto_compact_threshold = NAN;
  o.max_context_tokens = 0;
  o.temperature = 1.01f;
  o.tool_timeout_ms = 0;
  o.llm_api_timeout_ms = 0;
  o.max_execution_time_ms = 0;
  o.circuit_breaker_threshold = 0;
  o.duplicate_tool_call_threshold = 0;
  o.max_tool_rounds = 0;
  o.max_parallel_tasks = 0;
  // One over the limit; the last row's fix sets exactly 20, which shows that the bound itself is
  // accepted.
  o.llm_top_logprobs = 21;

  constexpr const char* kRange = "must be finite and between 0.0 and 1.0 inclusive";
  constexpr const char* kPositive = "must be greater than zero";
  // One expected refusal, and the change to the options that clears it so that the next check is
  // reached. The numeric fixes use the edge of the valid range: 1.0, 1 or 20.
  struct Row {
    const char* field;
    const char* message;
    std::function<void(SessionOptions&)> fix;
  };
  // The rows must follow the order of the checks in validate_session_options. The first fix sets a
  // blank id and not a good one, so that the second session_id check is reached as well.
  const Row rows[] = {
      {"session_id", "a session id must be assigned before resolution",
       [](auto& o) { o.session_id = " \t "; }},
      {"session_id", "must not be empty or whitespace", [](auto& o) { o.session_id = " s1 "; }},
      {"memory_store", "memory_store and file_memory_dir are mutually exclusive",
       [](auto& o) { o.memory_store.reset(); }},
      {"session_store", "session_store and file_session_store_dir are mutually exclusive",
       [](auto& o) { o.session_store.reset(); }},
      {"auto_compact_threshold", kRange, [](auto& o) { o.auto_compact_threshold = 1.0f; }},
      {"max_context_tokens", kPositive, [](auto& o) { o.max_context_tokens = 1; }},
      {"temperature", kRange, [](auto& o) { o.temperature = 1.0f; }},
      {"tool_timeout_ms", kPositive, [](auto& o) { o.tool_timeout_ms = 1; }},
      {"llm_api_timeout_ms", kPositive, [](auto& o) { o.llm_api_timeout_ms = 1; }},
      {"max_execution_time_ms", kPositive, [](auto& o) { o.max_execution_time_ms = 1; }},
      {"circuit_breaker_threshold", kPositive, [](auto& o) { o.circuit_breaker_threshold = 1; }},
      {"duplicate_tool_call_threshold", kPositive, [](auto& o) { o.duplicate_tool_call_threshold = 1; }},
      {"max_tool_rounds", kPositive, [](auto& o) { o.max_tool_rounds = 1; }},
      {"max_parallel_tasks", kPositive, [](auto& o) { o.max_parallel_tasks = 1; }},
      {"llm_top_logprobs", "must be at most 20", [](auto& o) { o.llm_top_logprobs = 20; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field);
    auto failure = configuration_failure([&] { validate_session_options(o); });
    // Stops the test when no error came: failure is dereferenced next, and the later rows depend
    // on this one failing first.
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->field, row.field);
    EXPECT_EQ(failure->message, row.message);
    row.fix(o);
  }
  EXPECT_EQ(validate_session_options(o), " s1 ");  // as given, not trimmed

  // Everything else is valid by now, so temperature must be the field reported. -0.01 lies just
  // under the range, and infinity fails the finite test.
  for (float bad : {-0.01f, INFINITY}) {
    o.temperature = bad;
    EXPECT_EQ(configuration_failure([&] { validate_session_options(o); })->field, "temperature");
  }
  // Pins the full text shown to a user, which puts the field name in front of the message.
  auto shown = CodeError::session_configuration("temperature", kRange);
  EXPECT_EQ(
      shown.message(),
      "Invalid session configuration for 'temperature': must be finite and between 0.0 and 1.0 inclusive");
}

TEST(SessionEnvironment, FlagAndCountSpellings) {
  // T and F names hold true and false words, with mixed case and spaces around some. X names hold
  // text that counts as absent: an unknown word, nothing, and a byte that cannot occur in UTF-8. N
  // names hold counts, good and bad.
  auto env = lookup({{"T1", " TRUE "},
                     {"T2", "Yes"},
                     {"T3", "on"},
                     {"T4", "1"},
                     {"F1", "off"},
                     {"F2", " 0 "},
                     {"F3", "No"},
                     {"X1", "maybe"},
                     {"X2", ""},
                     {"X3", "\xff"},
                     {"N1", "+5"},
                     {"N2", " 42 "},
                     {"N3", "+"},
                     {"N4", "++5"},
                     {"N5", "-1"},
                     {"N6", "5x"},
                     {"N7", "99999999999999999999999"},
                     {"N8", "0"}});
  for (auto name : {"T1", "T2", "T3", "T4"}) EXPECT_EQ(env_bool(env, name), true) << name;
  // An empty optional does not equal false, so this also proves that the word was recognised and
  // not merely ignored.
  for (auto name : {"F1", "F2", "F3"}) EXPECT_EQ(env_bool(env, name), false) << name;
  for (auto name : {"X1", "X2", "X3", "UNSET"}) EXPECT_EQ(env_bool(env, name), std::nullopt) << name;
  EXPECT_EQ(env_usize(env, "N1"), 5u);
  EXPECT_EQ(env_usize(env, "N2"), 42u);
  // Zero is a real count and must not be mistaken for an unset variable.
  EXPECT_EQ(env_usize(env, "N8"), 0u);
  // In order: a sign without digits, a second sign, a minus, a trailing letter, a number too large
  // for size_t, empty text, invalid UTF-8 and an unset name.
  for (auto name : {"N3", "N4", "N5", "N6", "N7", "X2", "X3", "UNSET"}) {
    EXPECT_EQ(env_usize(env, name), std::nullopt) << name;
  }
}

TEST_F(SessionConfigTest, LogprobsFromOptionsThenEitherVariable) {
  // The two option fields and env are the input; logprobs and top are what the settings must hold
  // afterwards.
  struct Case {
    const char* name;
    std::optional<bool> option_flag;
    std::optional<std::size_t> option_top;
    Env env;
    std::optional<bool> logprobs;
    std::optional<std::uint64_t> top;
  };
  // Two rows need care. With the flag false and "+5" in the variable, the flag is applied first
  // and the count then turns it to true, giving true and 5. With "x" in the first count variable
  // the second is read, and 25 is kept because the limit of 20 is checked on the option alone.
  const Case cases[] = {
      {"nothing set", {}, {}, {}, std::nullopt, std::nullopt},
      {"bad first word falls through",
       {},
       {},
       {{"NYX_CODE_LLM_LOGPROBS", "sometimes"}, {"NYX_CODE_OPENAI_LOGPROBS", "TRUE"}},
       true,
       std::nullopt},
      {"first variable wins",
       {},
       {},
       {{"NYX_CODE_LLM_LOGPROBS", "off"}, {"NYX_CODE_OPENAI_LOGPROBS", "1"}},
       false,
       std::nullopt},
      {"option wins", false, {}, {{"NYX_CODE_LLM_LOGPROBS", "on"}}, false, std::nullopt},
      {"top count turns log-probabilities on", false, {}, {{"NYX_CODE_LLM_TOP_LOGPROBS", "+5"}}, true, 5},
      {"second top variable, not checked against 20",
       {},
       {},
       {{"NYX_CODE_LLM_TOP_LOGPROBS", "x"}, {"NYX_CODE_OPENAI_TOP_LOGPROBS", "25"}},
       true,
       25},
      {"option top wins", {}, 3, {{"NYX_CODE_LLM_TOP_LOGPROBS", "7"}}, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = with_id();
    o.llm_logprobs = c.option_flag;
    o.llm_top_logprobs = c.option_top;
    // Called directly, so validation and the making of a client stay out of the way, and the
    // settings can be inspected.
    auto settings = session_llm_config(*agent, o, "s1", lookup(c.env));
    EXPECT_EQ(settings.logprobs, c.logprobs);
    EXPECT_EQ(settings.top_logprobs, c.top);
    EXPECT_EQ(settings.session_id, "s1");
  }
}

// Runs the same call settings first against the default model, where they are dropped with a
// warning, and then against a model from the options, where they apply.
TEST_F(SessionConfigTest, ModelSelectionAndCallSettings) {
  auto o = with_id();
  o.temperature = 0.5f;
  o.thinking_budget = 100;
  o.llm_api_timeout_ms = 900;
  auto sink = std::make_shared<log::CaptureSink>();
  {
    // Captures logs for this block only, so the later calls cannot add to the count checked below.
    log::ScopedSink scoped(sink);
    auto settings = session_llm_config(*agent, o, "s1", lookup({}));
    EXPECT_EQ(settings.provider, "openai");
    EXPECT_EQ(settings.model, "gpt-4o");
    EXPECT_EQ(settings.temperature, std::nullopt);  // only with a model of the options
    EXPECT_EQ(settings.thinking_budget, std::nullopt);
    // The timeout is applied even though the model comes from the configuration, unlike the two
    // values above.
    EXPECT_EQ(settings.api_timeout_ms, 900u);
  }
  auto events = sink->events();
  // Both values are set, yet there is one warning for the pair.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(
      events[0].message,
      "temperature/thinking_budget set without model override - these will be ignored. Use with_model() to "
      "apply LLM parameter overrides.");

  // Naming a model in the options is the only change, and it is what lets the temperature and
  // budget through.
  o.model = "openai/small";
  auto settings = session_llm_config(*agent, o, "s1", lookup({}));
  EXPECT_EQ(settings.model, "small");
  EXPECT_EQ(settings.temperature, 0.5f);
  EXPECT_EQ(settings.thinking_budget, 100u);

  struct Case {
    std::optional<std::string> model;
    std::string message;
  };
  // The second and third rows have a part that is blank once trimmed. In the fourth the provider
  // is not blank, but its leading space is kept for the lookup, so it is not found and the space
  // shows in the message.
  const Case cases[] = {
      {"gpt-4o", "must use 'provider/model' format (for example 'openai/gpt-4o')"},
      {" /gpt-4o", "provider and model names must both be non-empty"},
      {"openai/ ", "provider and model names must both be non-empty"},
      {" openai/gpt-4o", "provider ' openai' or model 'gpt-4o' was not found, or has no API key"},
      {"openai/none", "provider 'openai' or model 'none' was not found, or has no API key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.model);
    o.model = c.model;
    auto failure = configuration_failure([&] { session_llm_config(*agent, o, "s1", lookup({})); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->field, "model");
    EXPECT_EQ(failure->message, c.message);
  }
}

// With only an id set, each value comes from the agent's configuration, its base settings or a
// built-in default.
TEST_F(SessionConfigTest, ResolvesDefaultsForPlainOptions) {
  auto resolved = resolve(with_id());
  EXPECT_EQ(resolved.session_id, "s1");
  EXPECT_EQ(resolved.model_name, "openai/gpt-4o");
  EXPECT_NE(resolved.llm_client, nullptr);
  EXPECT_NE(resolved.memory, nullptr);
  // Opening the default store creates this directory, which proves that the path was built from
  // the workspace passed in.
  EXPECT_TRUE(std::filesystem::is_directory(workspace / ".nyx/memory/items"));
  EXPECT_EQ(resolved.session_store, nullptr);
  EXPECT_EQ(resolved.trajectory_recorder, std::nullopt);
  // Neither the options nor the configuration holds queue settings, so the field stays empty and
  // no default is made up.
  EXPECT_EQ(resolved.queue_config, std::nullopt);
  EXPECT_EQ(resolved.limits.retention, RetentionLimits::defaults());
  // Equals 8 * 1024 * 1024 bytes; pinned so that a change of the default is noticed.
  EXPECT_EQ(resolved.limits.retention.max_event_bytes_per_run, 8'388'608u);
  EXPECT_EQ(resolved.limits.max_context_tokens, 123456u);  // the model's own limit
  EXPECT_EQ(resolved.limits.max_tool_rounds, 50u);
  // This agent has no global manager and the options bring none, so the session's own is the
  // single source. It does not appear among mcp_managers.
  ASSERT_EQ(resolved.mcp_sources.size(), 1u);
  EXPECT_EQ(resolved.mcp_sources[0].manager, resolved.session_mcp);
  EXPECT_TRUE(resolved.mcp_managers.empty());

  // Given a client, nothing about the model is looked at.
  auto o = with_id();
  o.llm_client = resolved.llm_client;
  // session_llm_config would refuse this name for its missing slash. resolve_limits still sees it
  // and simply keeps the base context limit.
  o.model = "no-slash";
  EXPECT_EQ(resolve(std::move(o)).llm_client, resolved.llm_client);
}

TEST_F(SessionConfigTest, FailuresComeBeforeAnyFileIsTouched) {
  auto o = with_id();
  // A valid directory, given so that a memory store opened too early would leave a trace for the
  // checks at the end.
  o.file_memory_dir = workspace / "memory";
  o.session_store = std::make_shared<store::MemorySessionStore>();
  o.file_session_store_dir = workspace / "sessions";
  auto error = resolve_error(o);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->get_if<CodeError::SessionConfiguration>()->field, "session_store");

  auto no_model = with_id();
  no_model.file_memory_dir = workspace / "memory";
  // Moves the failure from validation to the making of the model client, the next step at which
  // resolve can refuse.
  agent = make_agent(code_config());  // no default model
  error = resolve_error(no_model);
  ASSERT_TRUE(error);
  EXPECT_EQ(
      error->message(),
      "Invalid session configuration for 'model': default_model must be set in 'provider/model' format");
  // Neither failed call may have created anything, so both directories have to be missing.
  EXPECT_FALSE(std::filesystem::exists(workspace / "memory"));
  EXPECT_FALSE(std::filesystem::exists(workspace / "sessions"));
  EXPECT_EQ(resolved_model_name(*agent, no_model), "unknown");
}

TEST_F(SessionConfigTest, CorruptMemoryIndexIsEmptyMemoryAndUnreadableOneFails) {
  // Bad contents in an index that can be read count as an empty memory and not as an error.
  workspace.write("mem/index.json", "{not json");
  auto o = with_id();
  o.file_memory_dir = workspace / "mem";
  auto resolved = resolve(o);
  EXPECT_EQ(rt.block_on(resolved.memory->stats()).long_term_count, 0u);

  // A directory stands where the index file belongs, so the read itself fails. Unlike bad
  // contents, this must stop the resolution.
  std::filesystem::create_directories(workspace / "bad/index.json");
  o.file_memory_dir = workspace / "bad";
  auto error = resolve_error(o);
  ASSERT_TRUE(error);
  auto* init = error->get_if<CodeError::SessionInitialization>();
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->resource, SessionBuildResource::MemoryStore);
  const auto dir = (workspace / "bad").string();
  // Only the start is compared, since the rest is the system's own reason for the failed read.
  EXPECT_TRUE(init->message.starts_with(dir + ": Failed to read memory index: " + dir + "/index.json: "))
      << init->message;
  EXPECT_TRUE(error->message().starts_with("Failed to initialize memory store: ")) << error->message();

  // A directory that cannot be made is named once, before the system's reason.
  { std::ofstream(workspace / "plain") << "x"; }
  // The parent is a plain file, so no directory can be made below it, and the system answers with
  // "Not a directory".
  o.file_memory_dir = workspace / "plain" / "mem";
  error = resolve_error(o);
  ASSERT_TRUE(error);
  const auto under_file = (workspace / "plain" / "mem").string();
  EXPECT_EQ(error->get_if<CodeError::SessionInitialization>()->message,
            under_file + ": Failed to create memory directory: " + under_file +
                "/items: Not a directory (os error 20)");
}

TEST_F(SessionConfigTest, SessionStoreDirectories) {
  auto given = std::make_shared<store::MemorySessionStore>();
  // The very same pointer has to come back, neither wrapped nor reopened.
  EXPECT_EQ(resolve(with_id().with_session_store(given)).session_store, given);

  // A plain file in place of a parent directory makes create_directories fail, which covers the
  // error path ahead of FileSessionStore::create.
  const auto blocker = workspace.write("file", "x");
  auto error = resolve_error(with_id().with_file_session_store(blocker / "sessions"));
  ASSERT_TRUE(error);
  auto* init = error->get_if<CodeError::SessionInitialization>();
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->resource, SessionBuildResource::SessionStore);
  const auto dir = (blocker / "sessions").string();
  EXPECT_EQ(init->message,
            dir + ": Failed to create session directory: " + dir + ": Not a directory (os error 20)");

  // Without a store in the options, the configuration's directory holds one.
  auto c = code_config();
  c.default_model = "openai/gpt-4o";
  c.sessions_dir = (workspace / "from-config").string();
  agent = make_agent(c);
  // The cast shows that a file store was made; a null session_store would fail the assertion just
  // as another kind of store would.
  auto from_config = std::dynamic_pointer_cast<store::FileSessionStore>(resolve(with_id()).session_store);
  ASSERT_TRUE(from_config);
  EXPECT_EQ(from_config->dir(), workspace / "from-config");
  EXPECT_TRUE(std::filesystem::is_directory(workspace / "from-config"));
}

// Covers both ways the options and variables meet, then the two error kinds: a bad setting and a
// recorder that cannot be made.
TEST_F(SessionConfigTest, TrajectorySettingsOfTheOptionsDecideAlone) {
  rl_trajectory::RlTrajectoryConfig off;
  off.mode = rl_trajectory::RlTrajectoryMode::Off;
  const Env env_on = {{"NYX_CODE_TRAJECTORY_MODE", "on"},
                      {"NYX_CODE_TRAJECTORY_PATH", (workspace / "env/t.jsonl").string()}};
  // The variables ask for recording, but the options say Off and the environment is not consulted.
  EXPECT_EQ(resolve(with_id().with_rl_trajectory(off), env_on).trajectory_recorder, std::nullopt);
  // The directory for the trajectory file was not created either, so nothing was opened on the way
  // to the empty result.
  EXPECT_FALSE(std::filesystem::exists(workspace / "env"));

  // The same variables take effect once the options hold no trajectory record.
  auto from_env = resolve(with_id(), env_on);
  ASSERT_TRUE(from_env.trajectory_recorder);
  EXPECT_TRUE(from_env.trajectory_recorder->enabled());

  // Mode on without a path is refused while the variables are read, hence a configuration error
  // that carries the reader's own message.
  auto error = resolve_error(with_id(), {{"NYX_CODE_TRAJECTORY_MODE", "on"}});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(),
            "Invalid session configuration for 'rl_trajectory': NYX_CODE_TRAJECTORY_PATH is required when "
            "trajectory mode is on");

  rl_trajectory::RlTrajectoryConfig blocked;
  // The path runs through a plain file, so the settings are accepted and the failure comes when
  // the recorder is made. That is why the error is of the initialization kind.
  blocked.path = workspace.write("file", "x") / "t.jsonl";
  error = resolve_error(with_id().with_rl_trajectory(blocked));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->get_if<CodeError::SessionInitialization>()->resource, SessionBuildResource::RlTrajectory);
}

TEST_F(SessionConfigTest, McpSourcesListTheAgentsManagerOnce) {
  auto c = code_config();
  c.default_model = "openai/gpt-4o";
  // One configured server, even a disabled one, gives the agent a global manager; the fixture's
  // usual agent has none.
  mcp::McpServerConfig off;
  off.name = "off";
  off.enabled = false;
  c.mcp_servers = {off};
  agent = make_agent(c);

  auto o = with_id();
  // Passing the agent's own manager as the option must not list it a second time. What is left is
  // the agent's source and the session's own.
  o.mcp_manager = agent->global_mcp();
  auto same = resolve(o);
  ASSERT_EQ(same.mcp_managers.size(), 1u);
  EXPECT_EQ(same.mcp_managers[0], agent->global_mcp());
  ASSERT_EQ(same.mcp_sources.size(), 2u);
  EXPECT_EQ(same.mcp_sources[1].manager, same.session_mcp);

  // A different manager is kept beside the agent's. The order is agent, options, session, and the
  // indexes below rely on it.
  o.mcp_manager = std::make_shared<mcp::McpManager>();
  auto other = resolve(o);
  ASSERT_EQ(other.mcp_sources.size(), 3u);
  EXPECT_EQ(other.mcp_sources[0].manager, agent->global_mcp());
  EXPECT_EQ(other.mcp_sources[1].manager, o.mcp_manager);
  EXPECT_EQ(other.mcp_sources[2].manager, other.session_mcp);
  // Each resolution makes a fresh manager, so two sessions do not share one.
  EXPECT_NE(other.session_mcp, same.session_mcp);
}

TEST_F(SessionConfigTest, LimitsFallBackToTheAgent) {
  auto o = with_id();
  o.retention_limits = RetentionLimits{};
  o.max_parallel_tasks = 4;
  o.tool_timeout_ms = 10;
  auto limits = resolve(o).limits;
  EXPECT_EQ(limits.retention, RetentionLimits{});  // an all-absent record: no limits at all
  EXPECT_EQ(limits.max_parallel_tasks, 4u);
  EXPECT_EQ(limits.tool_timeout_ms, 10u);
  // Not set in the options, so it shows the fallback to the agent's base settings.
  EXPECT_EQ(limits.circuit_breaker_threshold, 3u);

  // Read from the agent and not written as a number, so the fallback checks hold if the base
  // default changes.
  const auto base_tokens = agent->base_config().max_context_tokens;
  EXPECT_EQ(resolve_limits(*agent, o, "openai/gpt-4o").max_context_tokens, 123456u);
  // These three keep the base value for different reasons: a known model without a context limit
  // of its own, a name without a slash, and a provider that is not in the configuration.
  EXPECT_EQ(resolve_limits(*agent, o, "openai/small").max_context_tokens, base_tokens);
  EXPECT_EQ(resolve_limits(*agent, o, "gpt-4o").max_context_tokens, base_tokens);
  EXPECT_EQ(resolve_limits(*agent, o, "other/gpt-4o").max_context_tokens, base_tokens);
  // An explicit option beats the model's own 123456.
  o.max_context_tokens = 77;
  EXPECT_EQ(resolve_limits(*agent, o, "openai/gpt-4o").max_context_tokens, 77u);

  auto c = code_config();
  c.default_model = "openai/gpt-4o";
  // Neither the options nor the base settings hold this timeout, so the loaded configuration is
  // the third and last source tried.
  c.llm_api_timeout_ms = 5000;
  queue::SessionQueueConfig queue;
  c.queue = queue;
  agent = make_agent(c);
  auto resolved = resolve(with_id());
  EXPECT_EQ(resolved.limits.llm_api_timeout_ms, 5000u);
  EXPECT_EQ(resolved.queue_config, queue);
  // The configuration's queue settings are also written back into the options, so both places
  // agree.
  EXPECT_EQ(resolved.options.queue_config, queue);
}

}  // namespace
}  // namespace nyx::agent_api
