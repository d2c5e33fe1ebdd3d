/*
 * Backs the host's state graph object: text from JavaScript is parsed into native values, an
 * operation runs on the GraphRuntime, and most results go back as JSON text. Work on an existing
 * runtime happens inside rt.lock. Host text is parsed before the lock is taken and single event
 * records are encoded after it is released, while the graph and the event log are encoded under it
 * because they are read in place. Parsing and encoding failures reach the host as a JsException
 * with a prefix naming what failed.
 */
#include "sdk/node/state_graph/js_state_graph_runtime.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/state_graph/event.hpp"
#include "core/state_graph/log_reader.hpp"
#include "core/state_graph/patch_reader.hpp"
#include "core/state_graph/types.hpp"

namespace nyx::node {

void throw_state_graph_failure(std::string text) {
  throw JsException(std::string(kGenericFailure), std::move(text));
}

namespace state_graph_members {
namespace {

using state_graph::GraphRuntime;

// The writer fills a local string, so text half written when it throws is discarded. A failure
// reads like "failed to encode graph diff: " followed by the writer's own message.
template <class Write>
std::string encode_graph_text(std::string_view label, Write write) {
  try {
    std::string out;
    out.reserve(128);
    write(out);
    return out;
  } catch (const std::exception& e) {
    throw_state_graph_failure(fmt::format("failed to encode {}: {}", label, e.what()));
  }
}

std::string encode_record(const state_graph::GraphEventRecord& record, std::string_view label) {
  return encode_graph_text(label, [&](std::string& out) { record.append_json(out); });
}

// A reader's failure, in the reader's words after the class's prefix.
template <class Read>
auto read_host_text(std::string_view prefix, Read read) {
  try {
    return read();
  } catch (const std::exception& e) {
    throw_state_graph_failure(fmt::format("{}: {}", prefix, e.what()));
  }
}

}  // namespace

std::string branch_id(JsStateGraphRuntime& rt) {
  return rt.lock([](GraphRuntime& r) { return r.branch_id(); });
}

std::int64_t version(JsStateGraphRuntime& rt) {
  const std::uint64_t v = rt.lock([](GraphRuntime& r) { return r.graph().version; });
  // Compared while still unsigned: past the signed maximum, the cast below would give a negative
  // version.
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    throw_state_graph_failure("graph version exceeds JavaScript safe binding range");
  return static_cast<std::int64_t>(v);
}

std::string graph_json(JsStateGraphRuntime& rt) {
  return rt.lock([](GraphRuntime& r) {
    return encode_graph_text("state graph", [&](std::string& out) { r.graph().append_json(out); });
  });
}

std::string events_json(JsStateGraphRuntime& rt) {
  return rt.lock([](GraphRuntime& r) {
    return encode_graph_text("graph events",
                             [&](std::string& out) { out = state_graph::write_event_log(r.events()); });
  });
}

// The payload is parsed first, so unreadable JSON throws without emitting an event or taking the
// lock.
std::string emit_custom(JsStateGraphRuntime& rt, std::string name, std::string_view payload) {
  json::Value value =
      read_host_text("invalid custom payload", [&] { return state_graph::read_json_value(payload); });
  auto record = rt.lock([&](GraphRuntime& r) {
    return r.emit(state_graph::ev::Custom{std::move(name), std::move(value)});
  });
  return encode_record(record, "custom event");
}

std::string run_goal(JsStateGraphRuntime& rt, std::string goal) {
  auto record =
      rt.lock([&](GraphRuntime& r) { return r.emit(state_graph::ev::GoalCreated{std::move(goal)}); });
  return encode_record(record, "goal event");
}

// An unreadable patch throws; the returned bool is the runtime's own answer to a patch that could
// be read.
bool propose_patch(JsStateGraphRuntime& rt, std::string_view patch) {
  state_graph::GraphPatch read =
      read_host_text("invalid graph patch", [&] { return state_graph::read_patch(patch); });
  return rt.lock([&](GraphRuntime& r) { return r.propose_patch(read); });
}

GraphRuntime fork_at(JsStateGraphRuntime& rt, std::int64_t sequence) {
  // Must precede the cast, which would turn -1 into 18446744073709551615. Sequence 0 is let
  // through.
  if (sequence < 0) throw_state_graph_failure("fork sequence must be non-negative");
  return rt.lock([&](GraphRuntime& r) { return r.fork_at(static_cast<std::uint64_t>(sequence)); });
}

// Two steps with two messages: text that cannot be read gives "invalid graph events", and records
// that read well but fail to replay give "invalid graph event log". Exceptions other than
// ReplayError from the second step pass through unchanged.
GraphRuntime restore(std::string_view events) {
  auto records = read_host_text("invalid graph events", [&] { return state_graph::read_event_log(events); });
  try {
    return GraphRuntime::restore(std::move(records));
  } catch (const state_graph::ReplayError& e) {
    throw_state_graph_failure(fmt::format("invalid graph event log: {}", e.what()));
  }
}

std::string diff_json(JsStateGraphRuntime& rt, JsStateGraphRuntime& other) {
  // Copies the first graph and releases its lock before taking the other, so the two are never
  // held together. Crossed calls, a against b and b against a, therefore cannot deadlock, and
  // comparing a runtime with itself works. The diff runs from rt to other, so swapping them
  // reverses it.
  state_graph::StateGraph before = rt.lock([](GraphRuntime& r) { return r.graph(); });
  return other.lock([&](GraphRuntime& r) {
    const state_graph::GraphDiff diff = before.diff(r.graph());
    return encode_graph_text("graph diff", [&](std::string& out) { diff.append_json(out); });
  });
}

}  // namespace state_graph_members
}  // namespace nyx::node
