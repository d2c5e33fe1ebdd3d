// What a session has run and is running, and the tasks it delegated: run
// snapshots, recorded events (whole or by page), the tools in progress and
// the delegated tasks, each read as a copy by a task on the shared runtime.
// Unknown ids give null, an empty array or false, never an error.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/agent_api/agent_session.hpp"
#include "core/agent_api/run_control.hpp"
#include "core/runs/in_memory_run_store.hpp"
#include "core/subagent_task_tracker/in_memory_subagent_task_tracker.hpp"
#include "sdk/node/arguments.hpp"
#include "sdk/node/json_to_js.hpp"
#include "sdk/node/native_method.hpp"
#include "sdk/node/promise_bridge.hpp"
#include "sdk/node/session/active_tool_order.hpp"
#include "sdk/node/session/event_page_request.hpp"
#include "sdk/node/session/run_record_values.hpp"
#include "sdk/node/session/session_groups_js.hpp"

namespace nyx::node {

namespace {

using subagent_task_tracker::SubagentTaskSnapshot;

// The last step of the JSON methods. The coroutines build json::Value without an environment, and
// only this function turns it into JavaScript values.
Napi::Value run_records_json(Napi::Env env, json::Value value) { return json_to_js(env, value); }
Napi::Value run_records_boolean(Napi::Env env, bool value) { return Napi::Boolean::New(env, value); }

// Joins a coroutine to the JSON converter, so the methods that answer with JSON differ only in the
// body they pass.
Napi::Value run_records_json_promise(const Napi::CallbackInfo& info, async::Awaitable<json::Value> body) {
  return spawned_method_promise(info, std::move(body), run_records_json);
}

// Works for anything that can be tested and dereferenced, here both run and task snapshots. An
// empty lookup becomes JSON null, which is how an unknown id reaches the host as null.
json::Value optional_run_record_value(const auto& record) {
  return record ? record_value(*record) : json::Value(nullptr);
}

// One page of a run's events; the binding's own object, with camelCase keys.
struct EventPageObject {
  // Already in its final JSON form when the task ends, so event_page_object only has to convert
  // it.
  json::Value events;
  // Empty reaches the host as null, not as 0, which is itself a possible sequence number.
  std::optional<std::uint64_t> first_available_sequence;
  // Not optional, unlike its neighbours, so the host gets a number here for every page.
  std::uint64_t latest_sequence_exclusive = 0;
  std::optional<std::uint64_t> next_after_sequence;
  bool retention_gap = false;
  bool has_more = false;
};

// JavaScript numbers are doubles, so a sequence is exact up to 2^53 - 1. That is also the largest
// cursor EventPageRequest accepts, so a sequence within that range can be handed back unchanged as
// afterSequence.
Napi::Value page_sequence_number(Napi::Env env, std::optional<std::uint64_t> sequence) {
  if (!sequence) return env.Null();
  return Napi::Number::New(env, static_cast<double>(*sequence));
}

// An empty page pointer means the store had no page to give and becomes null. A page without
// events is still an object, with an empty events array.
Napi::Value event_page_object(Napi::Env env, std::optional<EventPageObject> page) {
  if (!page) return env.Null();
  auto out = Napi::Object::New(env);
  out.Set("events", json_to_js(env, page->events));
  out.Set("firstAvailableSequence", page_sequence_number(env, page->first_available_sequence));
  // The plain integer converts to a filled optional, so the null branch of page_sequence_number is
  // never taken here.
  out.Set("latestSequenceExclusive", page_sequence_number(env, page->latest_sequence_exclusive));
  out.Set("nextAfterSequence", page_sequence_number(env, page->next_after_sequence));
  out.Set("retentionGap", Napi::Boolean::New(env, page->retention_gap));
  out.Set("hasMore", Napi::Boolean::New(env, page->has_more));
  return out;
}

// Keeps the order in which the store lists the runs; no sorting happens on the way to the host.
async::Awaitable<json::Value> list_runs_body(SessionRecord session) {
  co_return record_values(co_await session->run_store->list());
}

// Works in two steps: the control state names the current run, then the store supplies its
// snapshot. The answer is null when no run is current, and also when the store has no snapshot
// under that id.
async::Awaitable<json::Value> current_run_body(SessionRecord session) {
  auto current = co_await agent_api::RunControlState::from_session(*session).current_run();
  if (!current) co_return json::Value(nullptr);
  co_return optional_run_record_value(co_await session->run_store->snapshot(current->run_id));
}

// The id is not needed after the lookup, so it can be moved into the store call, unlike in the
// event bodies below.
async::Awaitable<json::Value> run_snapshot_body(SessionRecord session, std::string run_id) {
  co_return optional_run_record_value(co_await session->run_store->snapshot(std::move(run_id)));
}

// The records do not carry their run or session, so both ids are added while the values are built.
// That is why run_id is passed to the store without a move.
async::Awaitable<json::Value> run_events_body(SessionRecord session, std::string run_id) {
  auto records = co_await session->run_store->events(run_id);
  co_return run_event_values(records, run_id, session->session_id);
}

// The cursor and the limit arrive as the host's raw numbers. A cursor of -1 rejects with
// "afterSequence must be a non-negative integer"; with neither given, the page has no cursor and a
// limit of 256.
async::Awaitable<std::optional<EventPageObject>> run_event_page_body(SessionRecord session,
                                                                     std::string run_id,
                                                                     std::optional<double> after_sequence,
                                                                     std::optional<double> limit) {
  // Checked here, so a bad cursor rejects the promise rather than throwing.
  const auto request = EventPageRequest::from_numbers(after_sequence, limit);
  // run_id is used again for the event metadata below, so it must not be moved here.
  auto page = co_await session->run_store->event_page(run_id, request.after_sequence, request.limit);
  if (!page) co_return std::nullopt;
  // The values are matched to the fields of EventPageObject by position. Reordering the two flags,
  // or the fields of like type, in the struct would still compile and would swap what the host
  // sees.
  co_return EventPageObject{run_event_values(page->events, run_id, session->session_id),
                            page->first_available_sequence,
                            page->latest_sequence_exclusive,
                            page->next_after_sequence,
                            page->retention_gap,
                            page->has_more};
}

// Sorts its own snapshot by start and then by the bytes of the id, so calls made while the same
// tools run list them in the same order.
async::Awaitable<json::Value> active_tools_body(SessionRecord session) {
  auto tools = co_await session->active_tools->snapshot();
  sort_active_tools(tools);
  co_return record_values(tools);
}

// A session may have no task tracker. That counts as having no tasks, so the two list methods
// built on this give an empty array and need no check of their own.
async::Awaitable<std::vector<SubagentTaskSnapshot>> own_subagent_tasks(SessionRecord session) {
  if (!session->task_tracker) co_return std::vector<SubagentTaskSnapshot>{};
  co_return co_await session->task_tracker->list_for_parent(session->session_id);
}

// Without a tracker the answer is null, the same as for an id the tracker does not know.
async::Awaitable<json::Value> subagent_task_body(SessionRecord session, std::string task_id) {
  if (!session->task_tracker) co_return json::Value(nullptr);
  co_return optional_run_record_value(co_await session->task_tracker->get(std::move(task_id)));
}

// Passes a copy of the session pointer; the inner coroutine then holds the session through its own
// parameter.
async::Awaitable<json::Value> subagent_tasks_body(SessionRecord session) {
  co_return record_values(co_await own_subagent_tasks(session));
}

// Drops each task whose status is not Running, working on a local copy so that the tracker keeps
// its full list. Three tasks with one running leave one element, and none running leaves an empty
// array.
async::Awaitable<json::Value> pending_subagent_tasks_body(SessionRecord session) {
  auto tasks = co_await own_subagent_tasks(session);
  std::erase_if(tasks, [](const SubagentTaskSnapshot& t) {
    return t.status != subagent_task_tracker::SubagentStatus::Running;
  });
  co_return record_values(tasks);
}

// Without a tracker there is nothing to cancel, so the answer is false and the promise still
// resolves.
async::Awaitable<bool> cancel_subagent_task_body(SessionRecord session, std::string task_id) {
  if (!session->task_tracker) co_return false;
  co_return co_await session->task_tracker->cancel(std::move(task_id));
}

// The coroutine's by-value parameter copies the shared pointer out of the handle. The session
// therefore outlives the task even if the JavaScript object is collected first.
Napi::Value session_runs(const Napi::CallbackInfo& info) {
  return run_records_json_promise(info, list_runs_body(kSessionClass.unwrap_this(info)));
}

Napi::Value session_current_run(const Napi::CallbackInfo& info) {
  return run_records_json_promise(info, current_run_body(kSessionClass.unwrap_this(info)));
}

// The id becomes a C++ string before the task starts, because a task on the runtime must not touch
// info or its values.
Napi::Value session_run_snapshot(const Napi::CallbackInfo& info) {
  SessionRecord session = kSessionClass.unwrap_this(info);
  return run_records_json_promise(info, run_snapshot_body(std::move(session), read_string(info[0])));
}

Napi::Value session_run_events(const Napi::CallbackInfo& info) {
  SessionRecord session = kSessionClass.unwrap_this(info);
  return run_records_json_promise(info, run_events_body(std::move(session), read_string(info[0])));
}

// Only the type of the two numbers is read here, while their range is checked in the task. A run
// id that cannot be read thus fails the call at once, whereas a limit of 0.5 rejects the promise.
Napi::Value session_run_event_page(const Napi::CallbackInfo& info) {
  SessionRecord session = kSessionClass.unwrap_this(info);
  std::string run_id = read_string(info[0]);
  auto after_sequence = read_optional_argument(info[1], read_number);
  auto limit = read_optional_argument(info[2], read_number);
  return spawned_method_promise(
      info, run_event_page_body(std::move(session), std::move(run_id), after_sequence, limit),
      event_page_object);
}

// The host gets the tools as they stood when the task took its snapshot; the array does not follow
// later changes.
Napi::Value session_active_tools(const Napi::CallbackInfo& info) {
  return run_records_json_promise(info, active_tools_body(kSessionClass.unwrap_this(info)));
}

Napi::Value session_subagent_task(const Napi::CallbackInfo& info) {
  SessionRecord session = kSessionClass.unwrap_this(info);
  return run_records_json_promise(info, subagent_task_body(std::move(session), read_string(info[0])));
}

Napi::Value session_subagent_tasks(const Napi::CallbackInfo& info) {
  return run_records_json_promise(info, subagent_tasks_body(kSessionClass.unwrap_this(info)));
}

// The filter runs in the task, so a task that ends after the snapshot can still appear in the
// result as running.
Napi::Value session_pending_subagent_tasks(const Napi::CallbackInfo& info) {
  return run_records_json_promise(info, pending_subagent_tasks_body(kSessionClass.unwrap_this(info)));
}

// Resolves to a boolean and so uses its own converter instead of run_records_json_promise.
Napi::Value session_cancel_subagent_task(const Napi::CallbackInfo& info) {
  SessionRecord session = kSessionClass.unwrap_this(info);
  return spawned_method_promise(info, cancel_subagent_task_body(std::move(session), read_string(info[0])),
                                run_records_boolean);
}

}  // namespace

// These names are the host's interface, while the keys inside the records come from record_value
// and are in snake_case. Only the page object from runEventPage has camelCase keys of its own.
void session_run_records_group(std::vector<napi_property_descriptor>& p) {
  p.push_back(method_property("activeTools", js_method<session_active_tools>));
  p.push_back(method_property("cancelSubagentTask", js_method<session_cancel_subagent_task>));
  p.push_back(method_property("currentRun", js_method<session_current_run>));
  p.push_back(method_property("pendingSubagentTasks", js_method<session_pending_subagent_tasks>));
  p.push_back(method_property("runEventPage", js_method<session_run_event_page>));
  p.push_back(method_property("runEvents", js_method<session_run_events>));
  p.push_back(method_property("runSnapshot", js_method<session_run_snapshot>));
  p.push_back(method_property("runs", js_method<session_runs>));
  p.push_back(method_property("subagentTask", js_method<session_subagent_task>));
  p.push_back(method_property("subagentTasks", js_method<session_subagent_tasks>));
}

}  // namespace nyx::node
