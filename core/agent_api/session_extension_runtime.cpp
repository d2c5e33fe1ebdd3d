/*
 * Adds and removes MCP servers, skills and worker agents on a session that is already running. An
 * MCP change first takes the extension lock, then works through the session's manager, and only at
 * the end touches the tool executor under the ownership mutex, so no await happens while that
 * mutex is held. Skills go through the registry and an ownership table that remembers what each
 * live skill shadowed. Worker agents go straight into the agent registry with no such record. MCP
 * changes finish by refreshing the task delegation tools, which have to follow the executor's
 * current set.
 */
#include "core/agent_api/session_extension_runtime.hpp"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "async/select.hpp"
#include "base/log.hpp"
#include "base/text/trim.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/workflow_facade.hpp"
#include "core/error/code_error.hpp"
#include "core/mcp/tool_wrapper.hpp"
#include "core/subagent/agent_registry.hpp"
#include "core/tools/tool.hpp"
#include "core/tools/tool_executor.hpp"

namespace nyx::agent_api {

namespace {

constexpr std::string_view kSessionExtensionsLogTarget = "nyx_code_core::agent_api::session_extensions";

using error::CodeError;

}  // namespace

// The guard is returned to the caller, who keeps it in a local for the whole operation, so
// additions and removals of servers run one after another.
async::Awaitable<async::Mutex::Guard> SessionExtensionRuntime::extension_mutation() const {
  auto& handle = *session_.close_handle;
  auto guard = co_await handle.extension_lock().lock();
  // Checked after the wait, not before it: the session may have been closed while this call was
  // queued for the lock.
  if (handle.is_closed()) throw CodeError::session_closed(session_.session_id);
  co_return guard;
}

async::Awaitable<std::size_t> SessionExtensionRuntime::add_mcp_server(mcp::McpServerConfig config) const {
  auto extension = co_await extension_mutation();
  // Copied because the configuration is moved into the manager below, while the name is still
  // needed for connecting, rollback and logging.
  const std::string name = config.name;
  const auto& manager = session_.mcp_manager;
  // Only the session's own servers count: an agent-wide server of the same
  // name is shadowed, not refused.
  const auto configured = co_await manager->all_configs();
  for (const auto& known : configured) {
    if (known.name == name) throw CodeError::tool(name, "MCP server is already registered in this session");
  }
  co_await manager->register_server(std::move(config));

  // From here every way out but success removes the configuration again, so
  // a later addition of the name is not refused: a failed connection, a close
  // (which cancels the session's token; the attempt is abandoned and awaited
  // first), or the caller giving up on the addition. The rollback is awaited
  // even when this coroutine is being cancelled.
  std::exception_ptr failure;
  std::vector<std::shared_ptr<tools::Tool>> server_tools;
  try {
    server_tools = co_await connect_server(name);
  } catch (...) {
    failure = std::current_exception();
  }
  // A handler cannot contain co_await, so the exception is carried out of the catch block and the
  // rollback runs here. It is rethrown unchanged afterwards, so the caller sees the original cause
  // and not a rollback problem.
  if (failure) {
    // The filter lets no cancellation type through. Without it a cancelled coroutine would be
    // stopped again at the next co_await and the configuration would stay registered.
    co_await boost::asio::this_coro::reset_cancellation_state(
        [](boost::asio::cancellation_type) { return boost::asio::cancellation_type::none; });
    co_await rollback_server(name);
    std::rethrow_exception(failure);
  }

  std::size_t installed = 0;
  {
    auto& handle = *session_.close_handle;
    // A plain thread mutex, so it is confined to this block, which has no co_await; the tools were
    // all fetched beforehand.
    std::lock_guard lock(handle.mcp_ownership_mutex());
    installed = handle.mcp_ownership().install(name, *session_.tool_executor, server_tools);
  }
  NYX_LOG(Info, kSessionExtensionsLogTarget, "MCP server added to live session",
          {"session_id", session_.session_id}, {"server", name}, {"tools", installed});
  refresh_task_delegation_tools(session_);
  co_return installed;
}

// Races the connection against the session's cancel token and tells three endings apart: a close
// becomes SessionClosed, cancellation of the caller passes through untouched, and other standard
// exceptions from connecting become a Tool error carrying the server's name.
async::Awaitable<std::vector<std::shared_ptr<tools::Tool>>> SessionExtensionRuntime::connect_server(
    std::string name) const {
  const auto& manager = session_.mcp_manager;
  bool cancelled = false;
  try {
    // The token is the first alternative, so index 0 below means the session was cancelled and any
    // other index means the connection attempt finished.
    auto raced = async::select_biased(session_.cancel_token, manager->connect(name));
    auto connected = co_await std::move(raced);
    cancelled = connected.index() == 0;
  } catch (const std::exception& e) {
    if (async::is_operation_aborted(std::current_exception())) throw;
    // A close shuts the server down under the attempt, which can then fail
    // before the race sees the token: that failure is the close.
    if (session_.close_handle->is_closed()) throw CodeError::session_closed(session_.session_id);
    throw CodeError::tool(name, fmt::format("Failed to connect MCP server: {}", e.what()));
  }
  // Also covers a connection that won the race although the session was closed by then.
  if (cancelled || session_.close_handle->is_closed()) throw CodeError::session_closed(session_.session_id);
  auto listed = co_await manager->get_server_tools(name);
  co_return mcp::create_mcp_tools(name, std::move(listed), manager);
}

// Swallows standard exceptions after logging them, because the caller is about to rethrow the
// failure that caused the rollback and a second one must not replace it.
async::Awaitable<void> SessionExtensionRuntime::rollback_server(std::string name) const {
  std::optional<std::string> failure;
  try {
    co_await session_.mcp_manager->remove_server(name);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    NYX_LOG(Warn, kSessionExtensionsLogTarget, "Failed to close MCP transport while rolling back live add",
            {"session_id", session_.session_id}, {"server", name}, {"error", *failure});
  }
}

async::Awaitable<void> SessionExtensionRuntime::remove_mcp_server(std::string name) const {
  auto extension = co_await extension_mutation();
  // The configuration and client go whether or not the transport closes.
  std::optional<std::string> transport_failure;
  // A transport failure is only noted here and thrown at the very end, so the tools are still
  // detached and the delegation tools still refreshed.
  try {
    co_await session_.mcp_manager->remove_server(name);
  } catch (const std::exception& e) {
    transport_failure = e.what();
  }
  // Stays false for a name this session never installed, which skips the search through the
  // inherited managers.
  bool owned = false;
  {
    auto& handle = *session_.close_handle;
    std::lock_guard lock(handle.mcp_ownership_mutex());
    owned = handle.mcp_ownership().remove(name, *session_.tool_executor);
  }
  if (owned) {
    // A same-named server of the agent comes back into view; a name taken
    // meanwhile keeps its tool.
    std::map<std::string, std::shared_ptr<tools::Tool>> inherited_tools;
    // Tools are keyed by name and later managers overwrite earlier ones, the same precedence
    // mcp_status uses.
    for (const auto& inherited : session_.inherited_mcp_managers) {
      auto listed = co_await inherited->get_server_tools(name);
      for (auto& tool : mcp::create_mcp_tools(name, std::move(listed), inherited)) {
        std::string tool_name = tool->name();
        inherited_tools.insert_or_assign(std::move(tool_name), std::move(tool));
      }
    }
    for (auto& [tool_name, tool] : inherited_tools) {
      session_.tool_executor->register_dynamic_tool_if_absent(std::move(tool));
    }
  }
  refresh_task_delegation_tools(session_);
  if (transport_failure) {
    throw CodeError::tool(
        name, fmt::format("MCP server was removed, but transport cleanup failed: {}", *transport_failure));
  }
  NYX_LOG(Info, kSessionExtensionsLogTarget, "MCP server removed from live session",
          {"session_id", session_.session_id}, {"server", name});
}

// Names found in several managers collapse into one entry, so the result can be smaller than the
// sum of the managers' servers. It takes no extension lock and can be read while an addition is
// still connecting.
async::Awaitable<std::map<std::string, mcp::McpServerStatus>> SessionExtensionRuntime::mcp_status() const {
  std::map<std::string, mcp::McpServerStatus> merged;
  for (const auto& manager : session_.mcp_managers) {
    auto statuses = co_await manager->get_status();
    for (auto& [name, status] : statuses) merged.insert_or_assign(name, std::move(status));
  }
  co_return merged;
}

void SessionExtensionRuntime::add_skill(skills::SharedSkill skill) const {
  const std::string name = skill->name;
  auto& handle = *session_.close_handle;
  std::lock_guard lock(handle.skill_ownership_mutex());
  // Trimming only serves the blank test; the name itself is registered with its white space.
  if (text::trim(name).empty()) throw CodeError::config("Live skill name must not be empty");

  // Passed as a copy because the pointer is still needed for the ownership entry. Both kinds of
  // refusal throw before that table is touched, so an earlier live skill of the name keeps its
  // record.
  auto registration = handle.skill_registry()->register_with_shadow(skill);
  if (const auto* invalid = std::get_if<skills::SkillValidationError>(&registration)) {
    throw CodeError::config(fmt::format("Live skill '{}' failed validation: {}", name, invalid->to_string()));
  }
  const auto& outcome = std::get<skills::ShadowRegistration>(registration);
  if (std::holds_alternative<skills::ShadowRejected>(outcome)) {
    throw CodeError::config(fmt::format("Live skill '{}' cannot shadow a built-in skill", name));
  }
  skills::SharedSkill shadowed = std::get<skills::ShadowRegistered>(outcome).previous;

  // Replacing this session's own live skill keeps what the first one
  // shadowed, so removal goes back to the skill from before both.
  auto& owned = handle.skill_ownership().skills;
  if (auto it = owned.find(name); it != owned.end()) {
    // Example: the project's skill A is shadowed by live B, then live C is added. The registry
    // reports B as previous, B is the recorded live skill, so A is carried over. If something else
    // had replaced B in between, that skill is what C shadows.
    if (it->second.skill == shadowed) shadowed = it->second.shadowed;
    owned.erase(it);
  }
  owned.emplace(name, OwnedSkill{std::move(skill), std::move(shadowed)});
  NYX_LOG(Info, kSessionExtensionsLogTarget, "Skill added to live session",
          {"session_id", session_.session_id}, {"skill", name});
}

void SessionExtensionRuntime::remove_skill(const std::string& name) const {
  auto& handle = *session_.close_handle;
  bool restored = false;
  {
    std::lock_guard lock(handle.skill_ownership_mutex());
    // Extracting forgets the record in the same step, so a second removal finds nothing and
    // reports restored as false.
    if (auto entry = handle.skill_ownership().skills.extract(name)) {
      restored =
          handle.skill_registry()->restore_if_same(name, entry.mapped().skill, entry.mapped().shadowed);
    }
  }
  NYX_LOG(Info, kSessionExtensionsLogTarget, "Skill removed from live session",
          {"session_id", session_.session_id}, {"skill", name}, {"restored_shadow", restored});
}

subagent::AgentDefinition SessionExtensionRuntime::register_worker_agent(
    subagent::WorkerAgentSpec spec) const {
  // Read before the spec is consumed by the conversion, for the log entry below.
  const auto kind = spec.kind;
  auto definition = std::move(spec).into_agent_definition();
  session_.agent_registry->register_agent(definition);
  NYX_LOG(Info, kSessionExtensionsLogTarget, "Dynamically registered worker agent",
          {"session_id", session_.session_id}, {"agent", definition.name},
          {"kind", subagent::kind_name(kind)});
  return definition;
}

// Agents are registered one at a time in the given order. Of two specs with the same name the
// later one stays registered, though both definitions are returned, and an exception leaves the
// earlier ones in place.
std::vector<subagent::AgentDefinition> SessionExtensionRuntime::register_worker_agents(
    std::vector<subagent::WorkerAgentSpec> specs) const {
  std::vector<subagent::AgentDefinition> definitions;
  definitions.reserve(specs.size());
  for (auto& spec : specs) definitions.push_back(register_worker_agent(std::move(spec)));
  return definitions;
}

}  // namespace nyx::agent_api
