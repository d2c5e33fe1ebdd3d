/*
 * Turns the saved form of a session into JSON and back. Writing is one run of writer calls whose
 * order fixes the order of the keys; reading pulls the same keys by name through a record reader,
 * so the two directions and the field table have to change together. Text goes through the parser
 * first and then the same reader as an already parsed value. Reading fails by exception, so a
 * partly filled record does not reach the caller.
 */
#include "core/store/session_data.hpp"

#include <cmath>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"

namespace nyx::store {
namespace {
constexpr std::string_view kSessionDataFields[] = {"id",
                                                   "config",
                                                   "state",
                                                   "messages",
                                                   "context_usage",
                                                   "total_usage",
                                                   "total_cost",
                                                   "model_name",
                                                   "cost_records",
                                                   "tool_names",
                                                   "thinking_enabled",
                                                   "thinking_budget",
                                                   "created_at",
                                                   "updated_at",
                                                   "llm_config",
                                                   "tasks",
                                                   "parent_id",
                                                   "tenant_id",
                                                   "principal",
                                                   "agent_template_id",
                                                   "correlation_id"};
}  // namespace

void SessionData::to_json(json::Writer& w) const {
  w.begin_object().field("id", id).field("config", config).key("state");
  // The state has its own writer, so it follows a bare key() and interrupts the chain; from_json
  // undoes it with session_state_from_json.
  write_session_state(w, state);
  w.field("messages", messages)
      .field("context_usage", context_usage)
      .field("total_usage", total_usage)
      // A cost that is not a number has no JSON form and would make the
      // document unreadable.
      .field("total_cost", std::isfinite(total_cost) ? total_cost : 0.0)
      .optional_field("model_name", model_name)
      .field("cost_records", cost_records)
      .field("tool_names", tool_names)
      .field("thinking_enabled", thinking_enabled)
      .field("thinking_budget", thinking_budget)
      .field("created_at", created_at)
      .field("updated_at", updated_at)
      .optional_field("llm_config", llm_config)
      .field("tasks", tasks)
      .optional_field("parent_id", parent_id)
      .optional_field("tenant_id", tenant_id)
      .optional_field("principal", principal)
      .optional_field("agent_template_id", agent_template_id)
      .optional_field("correlation_id", correlation_id)
      .end_object();
}

SessionData SessionData::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct SessionData", kSessionDataFields, json::Form::object_or_sequence);
  SessionData d;
  d.id = r.required<std::string>("id");
  d.config = r.required<SessionConfig>("config");
  // A lower-case "active" passes the required read and fails here in the conversion, as an unknown
  // variant.
  d.state = session_state_from_json(r.required<json::Value>("state"));
  d.messages = r.required<std::vector<llm::Message>>("messages");
  d.context_usage = r.required<ContextUsage>("context_usage");
  d.total_usage = r.required<llm::TokenUsage>("total_usage");
  // Required, defaulted and optional reads differ on an absent key: an error, the given value, or
  // an empty optional. A document without total_cost therefore reads as cost 0.
  d.total_cost = r.defaulted<double>("total_cost", 0);
  d.model_name = r.optional<std::string>("model_name");
  d.cost_records = r.defaulted<std::vector<telemetry::LlmCostRecord>>("cost_records", {});
  d.tool_names = r.required<std::vector<std::string>>("tool_names");
  d.thinking_enabled = r.required<bool>("thinking_enabled");
  d.thinking_budget = r.optional<std::uint64_t>("thinking_budget");
  d.created_at = r.required<std::int64_t>("created_at");
  d.updated_at = r.required<std::int64_t>("updated_at");
  d.llm_config = r.optional<LlmConfigData>("llm_config");
  // "todos" is the older name of the same field.
  const json::Value* tasks = r.is_sequence() ? r.find("tasks") : json::find_member(v, "tasks");
  // A sequence has no keys, so the older name can only occur in an object.
  const json::Value* todos = r.is_sequence() ? nullptr : json::find_member(v, "todos");
  if (tasks && todos) throw json::duplicate_field("tasks");
  // With neither key present the list stays empty, so the field is not required.
  if (const json::Value* t = tasks ? tasks : todos)
    d.tasks = json::from_value<std::vector<planning::Task>>(*t);
  d.parent_id = r.optional<std::string>("parent_id");
  d.tenant_id = r.optional<std::string>("tenant_id");
  d.principal = r.optional<std::string>("principal");
  d.agent_template_id = r.optional<std::string>("agent_template_id");
  d.correlation_id = r.optional<std::string>("correlation_id");
  return d;
}

SessionData SessionData::from_text(std::string_view text) {
  return from_json(json::parse(text, {.duplicates = json::Duplicates::keep_last}));
}

std::vector<std::string> SessionData::tool_names_from_definitions(
    const std::vector<llm::ToolDefinition>& definitions) {
  std::vector<std::string> names;
  names.reserve(definitions.size());
  // One name per definition, so index i of the result belongs to definition i.
  for (const auto& d : definitions) names.push_back(d.name);
  return names;
}

}  // namespace nyx::store
