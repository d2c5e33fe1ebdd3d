/*
 * Turns a session's options, the Agent's configuration and environment variables into one resolved
 * record of checked values, a model client, opened stores, MCP sources and effective limits.
 * Control runs through ResolvedSessionConfig::resolve, which validates first, then settles the
 * model client and trajectory settings, and opens stores after that, so a refused setting leaves
 * no store behind. Where the options and the Agent both supply a value, the options' one is
 * generally taken. Bad settings surface as SessionConfiguration errors, and failed opens as
 * SessionInitialization errors that carry the resource.
 */
#include "core/agent_api/session_config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/fs/os_error.hpp"
#include "base/log.hpp"
#include "base/text/case_mapping.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"
#include "core/llm/factory.hpp"
#include "core/mcp/manager.hpp"
#include "core/memory/agent_memory.hpp"
#include "core/store/file_session_store.hpp"
#include "memory/file_memory_store.hpp"

namespace nyx::agent_api {
namespace {

using error::CodeError;
using error::SessionBuildResource;
using rl_trajectory::EnvLookup;

constexpr std::string_view kSessionConfigLogTarget = "nyx_code_core::agent_api::session_config";
// Applies to the option alone; a count read from the environment is not held to it. The message in
// validate_session_options spells the number out, so the two change together.
constexpr std::size_t kMaxTopLogprobs = 20;

// Both ends are accepted, while NaN and the infinities are not: 1.0 passes and 1.01 fails.
bool within_unit_range(float x) { return std::isfinite(x) && x >= 0.0f && x <= 1.0f; }

// Shared by env_bool and env_usize. An unset variable and one with invalid UTF-8 both give
// nothing, so the caller moves on to its next source. A blank one gives an empty string, which
// neither parser accepts.
std::optional<std::string> env_text(const EnvLookup& env, const std::string& name) {
  auto value = env(name);
  if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
  return std::string(text::trim(*value));
}

// A client in the options ends the matter: session_llm_config is not called, so a malformed or
// missing model name is not refused here.
std::shared_ptr<llm::LlmClient> resolve_session_llm_client(const Agent& agent, const SessionOptions& options,
                                                           const std::string& session_id,
                                                           const EnvLookup& env) {
  if (options.llm_client) return options.llm_client;
  return llm::create_client_with_config(session_llm_config(agent, options, session_id, env));
}

// The options' record replaces the environment as a whole, with no merging of fields. Mode Off in
// the options therefore wins over variables that ask for recording. Off from either source becomes
// nullopt, which create_trajectory_recorder takes as no recorder.
std::optional<rl_trajectory::RlTrajectoryConfig> resolve_rl_trajectory_config(const SessionOptions& options,
                                                                              const EnvLookup& env) {
  std::optional<rl_trajectory::RlTrajectoryConfig> settings = options.rl_trajectory;
  if (!settings) {
    try {
      settings = rl_trajectory::RlTrajectoryConfig::from_env(env);
    } catch (const std::exception& e) {
      // Rethrown under an option's field name, so a bad variable reaches the caller as the same
      // kind of error as a bad option.
      throw invalid_numeric_option("rl_trajectory", e.what());
    }
  }
  if (settings && settings->mode == rl_trajectory::RlTrajectoryMode::Off) return std::nullopt;
  return settings;
}

// A store from the options is used as it is, and no directory is considered. Otherwise the
// directory comes from the options, then the configuration, then the workspace: /w gives
// /w/.nyx/memory. The arguments are references, so they must stay alive until the coroutine
// finishes; resolve awaits it at once with its own locals.
async::Awaitable<std::shared_ptr<memory::AgentMemory>> resolve_memory(
    const SessionOptions& options, const Agent& agent, const std::filesystem::path& workspace) {
  std::shared_ptr<memory::MemoryStore> store = options.memory_store;
  if (!store) {
    std::filesystem::path dir = options.file_memory_dir ? *options.file_memory_dir
                                : agent.config().memory_dir
                                    ? std::filesystem::path(*agent.config().memory_dir)
                                    : default_memory_dir(workspace);
    // Holds a copy of the message, because the caught exception and its text do not outlive the
    // handler.
    std::optional<std::string> failure;
    try {
      store = co_await memory::FileMemoryStore::open(dir);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (failure) {
      throw CodeError::session_initialization(SessionBuildResource::MemoryStore,
                                              fmt::format("{}: {}", dir.string(), *failure));
    }
  }
  co_return memory::AgentMemory::with_config(std::move(store),
                                             agent.config().memory.value_or(memory::MemoryConfig{}));
}

// Absent settings return early without starting a blocking job. Any standard exception while
// making the recorder is reported as a failed RlTrajectory resource.
async::Awaitable<std::optional<rl_trajectory::RlTrajectoryRecorder>> create_trajectory_recorder(
    std::optional<rl_trajectory::RlTrajectoryConfig> settings, EnvLookup env) {
  if (!settings) co_return std::nullopt;
  std::optional<std::string> failure;
  try {
    // from_config may block, so it runs away from the runtime's workers. The closure copies both
    // values and so does not depend on this coroutine's frame.
    auto create = async::spawn_blocking(
        [settings, env] { return rl_trajectory::RlTrajectoryRecorder::from_config(settings, env); });
    // Awaited inside the try, so that an exception from the job is caught here and not passed on
    // raw.
    co_return co_await std::move(create);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  throw CodeError::session_initialization(SessionBuildResource::RlTrajectory, *failure);
}

}  // namespace

// A null result is a valid outcome and means that neither the options nor the configuration asked
// for a store; it is not a failure.
async::Awaitable<std::shared_ptr<store::SessionStore>> resolve_session_store(const SessionOptions& options,
                                                                             const Agent& agent) {
  if (options.session_store) co_return options.session_store;
  std::optional<std::filesystem::path> dir = options.file_session_store_dir;
  if (!dir && agent.config().sessions_dir) dir = std::filesystem::path(*agent.config().sessions_dir);
  if (!dir) co_return nullptr;
  // Creating directories blocks, hence the separate job with its own copy of the path. The
  // error_code overload reports failure as a value, and a directory that already exists is no
  // error.
  auto create = async::spawn_blocking([dir = *dir] {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return ec;
  });
  const std::error_code created = co_await std::move(create);
  if (created) {
    // The directory appears twice, as the prefix and within the reason. For /f/sessions, where /f
    // is a plain file, the text is "/f/sessions: Failed to create session directory: /f/sessions:
    // Not a directory (os error 20)".
    throw CodeError::session_initialization(SessionBuildResource::SessionStore,
                                            fmt::format("{0}: Failed to create session directory: {0}: {1}",
                                                        dir->string(), fs::os_error_text(created.value())));
  }
  try {
    co_return co_await store::FileSessionStore::create(*dir);
  } catch (const std::exception& e) {
    throw CodeError::session_initialization(SessionBuildResource::SessionStore,
                                            fmt::format("{}: {}", dir->string(), e.what()));
  }
}

llm::LlmConfig session_llm_config(const Agent& agent, const SessionOptions& options,
                                  const std::string& session_id, const EnvLookup& env) {
  // Tests the options' model and not the effective one: with default_model in use, both values are
  // dropped further down. The caller gets a warning, and the session is still made.
  if (!options.model && (options.temperature || options.thinking_budget)) {
    NYX_LOG(
        Warn, kSessionConfigLogTarget,
        "temperature/thinking_budget set without model override - these will be ignored. Use with_model() to "
        "apply LLM parameter overrides.");
  }
  const auto& model_text = options.model ? options.model : agent.config().default_model;
  if (!model_text)
    throw invalid_numeric_option("model", "default_model must be set in 'provider/model' format");
  // The first slash splits the name, so "a/b/c" means provider "a" and model "b/c". resolve_limits
  // splits the same way, and the two must agree for the context limit to belong to the chosen
  // model.
  const auto slash = model_text->find('/');
  if (slash == std::string::npos) {
    throw invalid_numeric_option("model", "must use 'provider/model' format (for example 'openai/gpt-4o')");
  }
  const std::string provider = model_text->substr(0, slash);
  const std::string model = model_text->substr(slash + 1);
  // Trimming serves this emptiness test alone. The lookup below uses the names as written, so "
  // openai/gpt-4o" passes here and is then not found.
  if (text::trim(provider).empty() || text::trim(model).empty()) {
    throw invalid_numeric_option("model", "provider and model names must both be non-empty");
  }
  auto settings = agent.config().llm_config(provider, model);
  if (!settings) {
    throw invalid_numeric_option(
        "model",
        fmt::format("provider '{}' or model '{}' was not found, or has no API key", provider, model));
  }
  // These two follow a model named in the options; the timeout below applies whichever way the
  // model was chosen.
  if (options.model) {
    if (options.temperature) settings->temperature = options.temperature;
    if (options.thinking_budget) settings->thinking_budget = options.thinking_budget;
  }
  if (options.llm_api_timeout_ms) settings->api_timeout_ms = options.llm_api_timeout_ms;
  // An unset variable and an unknown word both leave the choice open for the next source. With
  // "sometimes" in the first variable the second decides, whereas "off" is an answer and ends the
  // search.
  auto logprobs = options.llm_logprobs;
  if (!logprobs) logprobs = env_bool(env, "NYX_CODE_LLM_LOGPROBS");
  if (!logprobs) logprobs = env_bool(env, "NYX_CODE_OPENAI_LOGPROBS");
  if (logprobs) settings->logprobs = logprobs;
  auto top = options.llm_top_logprobs;
  if (!top) top = env_usize(env, "NYX_CODE_LLM_TOP_LOGPROBS");
  if (!top) top = env_usize(env, "NYX_CODE_OPENAI_TOP_LOGPROBS");
  // This comes after the flag is settled, so a count turns log-probabilities on even over an
  // explicit false. A count of 0 does so too, since presence is what is tested.
  if (top) {
    settings->top_logprobs = *top;
    settings->logprobs = true;
  }
  return std::move(*settings).with_session_id(session_id);
}

// Serves text options such as model and session_id as well as numeric ones. It returns the error
// and leaves the throw to the caller.
CodeError invalid_numeric_option(std::string field, std::string message) {
  return CodeError::session_configuration(std::move(field), std::move(message));
}

// Stops at the first failing check, so the order of the checks decides which of several errors a
// caller sees. It opens nothing and changes nothing.
std::string validate_session_options(const SessionOptions& o) {
  if (!o.session_id)
    throw invalid_numeric_option("session_id", "a session id must be assigned before resolution");
  if (text::trim(*o.session_id).empty())
    throw invalid_numeric_option("session_id", "must not be empty or whitespace");
  // Without this check resolve_memory would take the store and silently ignore the directory; the
  // next check does the same for resolve_session_store.
  if (o.memory_store && o.file_memory_dir) {
    throw invalid_numeric_option("memory_store", "memory_store and file_memory_dir are mutually exclusive");
  }
  if (o.session_store && o.file_session_store_dir) {
    throw invalid_numeric_option("session_store",
                                 "session_store and file_session_store_dir are mutually exclusive");
  }
  constexpr std::string_view kUnitRange = "must be finite and between 0.0 and 1.0 inclusive";
  constexpr std::string_view kPositive = "must be greater than zero";
  if (o.auto_compact_threshold && !within_unit_range(*o.auto_compact_threshold)) {
    throw invalid_numeric_option("auto_compact_threshold", std::string(kUnitRange));
  }
  // An absent optional compares unequal to 0u, so an unset option passes here and in the table
  // below without a separate presence test.
  if (o.max_context_tokens == 0u) throw invalid_numeric_option("max_context_tokens", std::string(kPositive));
  if (o.temperature && !within_unit_range(*o.temperature)) {
    throw invalid_numeric_option("temperature", std::string(kUnitRange));
  }
  // The rows are walked in order, and the name in a row becomes the field of the error.
  // max_parse_retries has no row, so zero is accepted for it.
  const std::pair<const char*, bool> zero_checks[] = {
      {"tool_timeout_ms", o.tool_timeout_ms == 0u},
      {"llm_api_timeout_ms", o.llm_api_timeout_ms == 0u},
      {"max_execution_time_ms", o.max_execution_time_ms == 0u},
      {"circuit_breaker_threshold", o.circuit_breaker_threshold == 0u},
      {"duplicate_tool_call_threshold", o.duplicate_tool_call_threshold == 0u},
      {"max_tool_rounds", o.max_tool_rounds == 0u},
      {"max_parallel_tasks", o.max_parallel_tasks == 0u},
  };
  for (const auto& [field, zero] : zero_checks) {
    if (zero) throw invalid_numeric_option(field, std::string(kPositive));
  }
  if (o.llm_top_logprobs && *o.llm_top_logprobs > kMaxTopLogprobs) {
    throw invalid_numeric_option("llm_top_logprobs", "must be at most 20");
  }
  return *o.session_id;
}

// Within resolve, "unknown" is reached only when the options brought a client, as
// session_llm_config throws otherwise. It holds no slash, so resolve_limits skips the model lookup
// for it.
std::string resolved_model_name(const Agent& agent, const SessionOptions& options) {
  if (options.model) return *options.model;
  return agent.config().default_model.value_or("unknown");
}

// Most values fall back from the options to the Agent's base session settings. The three timeouts
// stay optional and remain empty when no source sets them.
ResolvedSessionLimits resolve_limits(const Agent& agent, const SessionOptions& o,
                                     std::string_view model_name) {
  const auto& base = agent.base_config();
  ResolvedSessionLimits limits;
  limits.tool_timeout_ms = o.tool_timeout_ms ? o.tool_timeout_ms : base.tool_timeout_ms;
  // Has a third source, the Agent's loaded configuration: 5000 there is used when neither the
  // options nor the base settings hold a timeout.
  limits.llm_api_timeout_ms = o.llm_api_timeout_ms      ? o.llm_api_timeout_ms
                              : base.llm_api_timeout_ms ? base.llm_api_timeout_ms
                                                        : agent.config().llm_api_timeout_ms;
  limits.max_execution_time_ms =
      o.max_execution_time_ms ? o.max_execution_time_ms : base.max_execution_time_ms;
  // A record in the options replaces the defaults whole; its absent fields are not filled in from
  // defaults().
  limits.retention = o.retention_limits.value_or(RetentionLimits::defaults());
  limits.max_tool_rounds = o.max_tool_rounds.value_or(base.max_tool_rounds);
  // Validation refuses a zero in the options, but the base value is not checked there, so the
  // result is raised to at least 1.
  limits.max_parallel_tasks =
      std::max<std::size_t>(o.max_parallel_tasks.value_or(base.max_parallel_tasks), 1);
  // Set first, so that every miss in the lookup below leaves it standing: no slash, an unlisted
  // provider, an unlisted model, or a context of 0, which counts as unspecified. An explicit
  // option skips the lookup altogether.
  limits.max_context_tokens = base.max_context_tokens;
  if (o.max_context_tokens) {
    limits.max_context_tokens = *o.max_context_tokens;
  } else if (const auto slash = model_name.find('/'); slash != std::string_view::npos) {
    const auto provider_name = model_name.substr(0, slash);
    const auto model_id = model_name.substr(slash + 1);
    const auto& providers = agent.config().providers;
    auto provider = std::find_if(providers.begin(), providers.end(),
                                 [&](const config::ProviderConfig& p) { return p.name == provider_name; });
    if (provider != providers.end()) {
      auto model = std::find_if(provider->models.begin(), provider->models.end(),
                                [&](const config::ModelConfig& m) { return m.id == model_id; });
      if (model != provider->models.end() && model->limit.context != 0) {
        limits.max_context_tokens = model->limit.context;
      }
    }
  }
  limits.max_parse_retries = o.max_parse_retries.value_or(base.max_parse_retries);
  limits.circuit_breaker_threshold = o.circuit_breaker_threshold.value_or(base.circuit_breaker_threshold);
  limits.duplicate_tool_call_threshold =
      o.duplicate_tool_call_threshold.value_or(base.duplicate_tool_call_threshold);
  return limits;
}

std::filesystem::path default_memory_dir(const std::filesystem::path& workspace) {
  return workspace / ".nyx" / "memory";
}

// An unknown word gives nullopt and not false, which lets session_llm_config tell "no answer" from
// "off".
std::optional<bool> env_bool(const EnvLookup& env, const std::string& name) {
  auto value = env_text(env, name);
  if (!value) return std::nullopt;
  const std::string word = text::to_lowercase(*value);
  if (word == "1" || word == "true" || word == "yes" || word == "on") return true;
  if (word == "0" || word == "false" || word == "no" || word == "off") return false;
  return std::nullopt;
}

std::optional<std::size_t> env_usize(const EnvLookup& env, const std::string& name) {
  auto value = env_text(env, name);
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  // Drops one sign at most: "++5" becomes "+5", and the digit check then rejects it.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars alone would take a second sign or stop at the first non-digit.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Digits alone are left by now, so a failure means overflow. Such a number counts as absent and
  // is not clamped.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// The parameters are held by value in the coroutine frame, and the helpers borrow from them across
// the awaits below.
async::Awaitable<ResolvedSessionConfig> ResolvedSessionConfig::resolve(SessionOptions options,
                                                                       std::shared_ptr<Agent> agent,
                                                                       std::filesystem::path workspace,
                                                                       EnvLookup env) {
  ResolvedSessionConfig out;
  out.session_id = validate_session_options(options);
  out.llm_client = resolve_session_llm_client(*agent, options, out.session_id, env);
  out.model_name = resolved_model_name(*agent, options);
  out.queue_config = options.queue_config ? options.queue_config : agent->config().queue;
  // Settled ahead of the stores, so that a bad variable fails before the memory directory is made.
  // The recorder itself is created last of the three.
  auto trajectory = resolve_rl_trajectory_config(options, env);
  out.memory = co_await resolve_memory(options, *agent, workspace);
  out.session_store = co_await resolve_session_store(options, *agent);
  out.trajectory_recorder = co_await create_trajectory_recorder(std::move(trajectory), env);

  out.session_mcp = std::make_shared<mcp::McpManager>();
  if (const auto& global = agent->global_mcp()) {
    out.mcp_managers.push_back(global);
    out.mcp_sources.push_back({agent->global_mcp_tools(), global});
  }
  // A manager that is also the Agent's is already listed; adding it again would offer its tools
  // twice.
  if (options.mcp_manager && options.mcp_manager != agent->global_mcp()) {
    out.mcp_managers.push_back(options.mcp_manager);
    out.mcp_sources.push_back({co_await options.mcp_manager->get_all_tools(), options.mcp_manager});
  }
  // The session's own manager goes last with an empty tool list, and is left out of mcp_managers.
  out.mcp_sources.push_back({{}, out.session_mcp});

  // Written back so that the stored options agree with the resolved value. resolve_limits still
  // reads the options, so they are moved out only after it.
  options.queue_config = out.queue_config;
  out.limits = resolve_limits(*agent, options, out.model_name);
  out.options = std::move(options);
  co_return out;
}

}  // namespace nyx::agent_api
