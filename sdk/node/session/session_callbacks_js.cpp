// The host's own code on a live session: hooks with their handlers, slash
// commands and the budget guard.

#include <fmt/format.h>

#include <string>

#include "core/agent_api/session_facade.hpp"
#include "core/agent_api/session_governance.hpp"
#include "core/hooks/hook_event_type.hpp"
#include "sdk/node/arguments.hpp"
#include "sdk/node/budget/node_budget_guard_js.hpp"
#include "sdk/node/callbacks/callback_handle_js.hpp"
#include "sdk/node/commands/js_slash_command_js.hpp"
#include "sdk/node/hooks/node_callback_handler_js.hpp"
#include "sdk/node/native_method.hpp"
#include "sdk/node/session/session_groups_js.hpp"

namespace nyx::node {

namespace {

// Relies on IntentDetection being the last enumerator and on the values running from 0 without
// gaps. An event type added after it could not be read from JavaScript until this line names the
// new last one.
constexpr int kHookEventTypeCount = static_cast<int>(hooks::HookEventType::IntentDetection) + 1;

// Finds the type by walking the enumeration and comparing exact names, so the names live only in
// hook_event_type_name. The list for the error message grows during the same walk and is complete
// by the time no name has matched.
hooks::HookEventType read_hook_event_type(const Napi::Value& v) {
  const std::string name = read_string(v);
  std::string expected;
  for (int i = 0; i < kHookEventTypeCount; ++i) {
    const auto type = static_cast<hooks::HookEventType>(i);
    if (hooks::hook_event_type_name(type) == name) return type;
    // The separator goes before each name but the first, so the list neither starts nor ends with
    // a comma.
    if (i) expected += ", ";
    expected += hooks::hook_event_type_name(type);
  }
  throw JsException(std::string(kGenericFailure),
                    fmt::format("Invalid hook event type: '{}'. Expected one of: {}", name, expected));
}

// Each pattern is optional by itself. A field the host leaves out stays empty in the matcher, and
// an empty object gives a matcher with no pattern set.
hooks::HookMatcher read_hook_matcher(const Napi::Value& v) {
  FieldReader r(read_object(v), "HookMatcherObject");
  hooks::HookMatcher m;
  m.tool = r.optional("tool", read_string);
  m.path_pattern = r.optional("pathPattern", read_string);
  m.command_pattern = r.optional("commandPattern", read_string);
  m.session_id = r.optional("sessionId", read_string);
  m.skill = r.optional("skill", read_string);
  return m;
}

// Writes into an existing configuration and touches only the fields the host gave, so the others
// keep the values Hook::make left there. With {maxRetries: 2}, priority, timeout and
// asyncExecution stay as they were.
void read_hook_config(const Napi::Value& v, hooks::HookConfig& c) {
  FieldReader r(read_object(v), "HookConfigObject");
  if (auto p = r.optional("priority", read_i64)) c.priority = static_cast<std::int32_t>(*p);
  if (auto t = r.optional("timeoutMs", read_i64)) c.timeout_ms = static_cast<std::uint64_t>(*t);
  if (auto a = r.optional("asyncExecution", read_bool)) c.async_execution = *a;
  if (auto m = r.optional("maxRetries", read_u32)) c.max_retries = *m;
}

// Takes id, event type, matcher, configuration and handler, the last three optional. Everything is
// read before the session is touched, so an argument that cannot be read leaves the earlier
// registration as it was.
Napi::Value session_register_hook(const Napi::CallbackInfo& info) {
  auto& session = kSessionClass.unwrap_this(info);
  std::string id = read_string(info[0]);
  // The id is passed without a move because the handler calls below still need it.
  auto hook = hooks::Hook::make(id, read_hook_event_type(info[1]));
  if (!argument_absent(info[2])) hook.matcher = read_hook_matcher(info[2]);
  // Must come before the handler is built: the handler takes its timeout from hook.config at
  // construction and would otherwise get the default instead of the host's timeoutMs.
  if (!argument_absent(info[3])) read_hook_config(info[3], hook.config);
  std::shared_ptr<hooks::HookHandler> handler;
  if (!argument_absent(info[4])) {
    handler = std::make_shared<NodeCallbackHandler>(CallbackHandle::create(info.Env(), info[4]),
                                                    hook.config.timeout_ms);
  }
  // The hook is moved away here, so nothing below may read hook or its configuration.
  agent_api::register_hook(*session, std::move(hook));
  // Registered again without a handler, the hook is left without one.
  if (handler) {
    agent_api::register_hook_handler(*session, std::move(id), std::move(handler));
  } else {
    agent_api::unregister_hook_handler(*session, id);
  }
  return info.Env().Undefined();
}

// Removes the handler as well as the hook, since the two are registered separately under the same
// id. The result is true only if unregister_hook gave back a hook.
Napi::Value session_unregister_hook(const Napi::CallbackInfo& info) {
  auto& session = kSessionClass.unwrap_this(info);
  std::string id = read_string(info[0]);
  agent_api::unregister_hook_handler(*session, id);
  return Napi::Boolean::New(info.Env(), agent_api::unregister_hook(*session, id).has_value());
}

Napi::Value session_hook_count(const Napi::CallbackInfo& info) {
  auto& session = kSessionClass.unwrap_this(info);
  return Napi::Number::New(info.Env(), static_cast<std::uint32_t>(agent_api::hook_count(*session)));
}

// Takes name, description, handler and an optional timeout. The timeout is read before the handle
// is created, so a bad number fails without leaving a callback handle behind.
Napi::Value session_register_command(const Napi::CallbackInfo& info) {
  auto& session = kSessionClass.unwrap_this(info);
  std::string name = read_string(info[0]);
  std::string description = read_string(info[1]);
  // Without a timeout the command gets 5000 milliseconds.
  std::uint64_t timeout_ms = argument_absent(info[3]) ? 5000 : read_u32(info[3]);
  auto handle = CallbackHandle::create(info.Env(), info[2]);
  auto command = std::make_shared<JsSlashCommand>(std::move(name), std::move(description), std::move(handle),
                                                  timeout_ms);
  agent_api::register_command(*session, std::move(command));
  return info.Env().Undefined();
}

// Builds a new array on each call, so changes the host makes to it do not reach the session.
Napi::Value session_list_commands(const Napi::CallbackInfo& info) {
  auto& session = kSessionClass.unwrap_this(info);
  auto list = agent_api::list_commands(*session);
  auto out = Napi::Array::New(info.Env(), list.size());
  for (std::uint32_t i = 0; i < list.size(); ++i) {
    auto entry = Napi::Object::New(info.Env());
    entry.Set("name", list[i].name);
    entry.Set("description", list[i].description);
    // A command without a usage text has no such key at all, rather than one set to null.
    if (list[i].usage) entry.Set("usage", *list[i].usage);
    out.Set(i, entry);
  }
  return out;
}

// Installs a guard made of up to three host callbacks. Without an argument, guard stays null and
// that null pointer is what set_budget_guard receives.
Napi::Value session_set_budget_guard(const Napi::CallbackInfo& info) {
  auto& session = kSessionClass.unwrap_this(info);
  std::shared_ptr<budget::BudgetGuard> guard;
  if (!argument_absent(info[0])) {
    Napi::Object handlers = read_object(info[0]);
    // Captures handlers by reference, so it may be used only within this block. A missing callback
    // becomes a null handle, and the guard can be built from any subset of the three.
    auto wrap = [&](const char* field) -> std::shared_ptr<CallbackHandle> {
      Napi::Value v = handlers.Get(field);
      if (argument_absent(v)) return nullptr;  // null is no handler, not one that fails every check
      return CallbackHandle::create(info.Env(), v);
    };
    NodeBudgetGuard::Handles handles;
    handles.check_before_llm = wrap("checkBeforeLlm");
    handles.record_after_llm = wrap("recordAfterLlm");
    handles.check_before_tool = wrap("checkBeforeTool");
    FieldReader r(handlers, "BudgetGuardHandlers");
    // One timeout is passed for the whole guard, whichever callbacks are present: 5000
    // milliseconds unless the host sets timeoutMs.
    std::uint64_t timeout_ms = r.optional("timeoutMs", read_u32).value_or(5000);
    guard = std::make_shared<NodeBudgetGuard>(std::move(handles), timeout_ms);
  }
  agent_api::set_budget_guard(*session, std::move(guard));
  return info.Env().Undefined();
}

}  // namespace

// Lies outside the unnamed namespace because session_method_groups refers to it from another file.
// The order of the lines has no effect, as register_session_class sorts the full table.
void session_callbacks_group(std::vector<napi_property_descriptor>& p) {
  p.push_back(method_property("registerHook", js_method<session_register_hook>));
  p.push_back(method_property("unregisterHook", js_method<session_unregister_hook>));
  p.push_back(method_property("hookCount", js_method<session_hook_count>));
  p.push_back(method_property("registerCommand", js_method<session_register_command>));
  p.push_back(method_property("listCommands", js_method<session_list_commands>));
  p.push_back(method_property("setBudgetGuard", js_method<session_set_budget_guard>));
}

}  // namespace nyx::node
