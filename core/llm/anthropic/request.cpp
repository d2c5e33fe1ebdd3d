#include "core/llm/anthropic/request.hpp"

#include <algorithm>
#include <cmath>

namespace nyx::llm::anthropic {

namespace {

json::Value cache_mark() { return json::Value{{"type", "ephemeral"}}; }

// A message in its stored form. An answer that reasoned in thinking blocks
// sends them back unchanged and first, as the provider requires with tool
// use; their text is in them, so "reasoning_content" is not sent again.
json::Value wire_message(const Message& m) {
  const bool thinking =
      std::any_of(m.content.begin(), m.content.end(), [](const ContentBlock& b) { return b.is_thinking(); });
  if (!thinking) return m.to_value();
  Message ordered{m.role, m.content, std::nullopt};
  std::stable_partition(ordered.content.begin(), ordered.content.end(),
                        [](const ContentBlock& b) { return b.is_thinking(); });
  return ordered.to_value();
}

}  // namespace

std::string RequestSettings::messages_url() const { return base_url + std::string(kMessagesPath); }

std::vector<std::pair<std::string, std::string>> RequestSettings::headers() const {
  return {{"x-api-key", api_key},
          {"anthropic-version", std::string(kApiVersion)},
          {"anthropic-beta", std::string(kBetaFeatures)}};
}

json::Value build_request(const RequestSettings& settings, const std::vector<Message>& messages,
                          const std::optional<std::string>& system,
                          const std::vector<ToolDefinition>& tools) {
  json::Value body = json::Value::object();
  body["model"] = settings.model;
  body["max_tokens"] = settings.max_tokens;

  json::Value wire_messages = json::Value::array();
  for (const auto& m : messages) wire_messages.push_back(wire_message(m));
  body["messages"] = std::move(wire_messages);

  if (system) {
    body["system"] = json::Value::array(
        {json::Value{{"type", "text"}, {"text", *system}, {"cache_control", cache_mark()}}});
  }

  if (!tools.empty()) {
    json::Value wire_tools = json::Value::array();
    for (const auto& t : tools) {
      wire_tools.push_back(json::Value{
          {"name", t.name}, {"description", t.description}, {"input_schema", t.parameters.get()}});
    }
    // The end of the tool list is the second prompt-cache breakpoint.
    wire_tools.back()["cache_control"] = cache_mark();
    body["tools"] = std::move(wire_tools);
  }

  if (settings.temperature) {
    const double t = static_cast<double>(*settings.temperature);
    body["temperature"] = std::isfinite(t) ? json::Value(t) : json::Value(nullptr);
  }

  if (settings.thinking_budget) {
    body["thinking"] = json::Value{{"type", "enabled"}, {"budget_tokens", *settings.thinking_budget}};
    // Extended thinking accepts no other temperature.
    body["temperature"] = 1.0;
  }
  return body;
}

void apply_directive(json::Value& body, const structured::StructuredDirective& directive) {
  if (!directive.tool_choice) return;
  body["tool_choice"] = json::Value{{"type", "tool"}, {"name", *directive.tool_choice}};
}

}  // namespace nyx::llm::anthropic
