#include <cmath>

#include "base/json/writer.hpp"
#include "core/llm/openai/client.hpp"

namespace nyx::llm::openai {

namespace {

using json::Value;

Value image_part(const ImageSource& source) {
  return Value{{"type", "image_url"},
               {"image_url", {{"url", "data:" + source.media_type + ";base64," + source.data}}}};
}

Value function_call(const ContentBlock::ToolUse& use) {
  return Value{{"name", use.name}, {"arguments", json::to_string(use.input)}};
}

Value content_part(const ContentBlock& block) {
  if (const auto* text = block.get_if<ContentBlock::Text>())
    return Value{{"type", "text"}, {"text", text->text}};
  if (const auto* image = block.get_if<ContentBlock::Image>()) return image_part(image->source);
  if (const auto* use = block.get_if<ContentBlock::ToolUse>()) {
    return Value{{"type", "function"}, {"id", use->id}, {"function", function_call(*use)}};
  }
  // A tool result among other blocks has no place in a content array.
  return Value::object();
}

// The "content" of a provider message: the text of a lone text block, else
// an array of parts. A lone image goes as a one-part array so that the image
// is sent; a lone tool use has no content form and goes as "".
Value content_value(const Message& m) {
  if (m.content.size() == 1) {
    const ContentBlock& only = m.content.front();
    if (const auto* text = only.get_if<ContentBlock::Text>()) return text->text;
    if (only.get_if<ContentBlock::ToolUse>()) return "";
  }
  Value parts = Value::array();
  for (const ContentBlock& block : m.content) parts.push_back(content_part(block));
  return parts;
}

// Thinking blocks are another provider's signed reasoning: this protocol has
// no place for them, so the message is converted as if they were not there.
Value provider_message(const Message& m);

Value provider_message_without_thinking(const Message& m) {
  Message plain{m.role, {}, m.reasoning_content};
  for (const ContentBlock& block : m.content) {
    if (!block.is_thinking()) plain.content.push_back(block);
  }
  return provider_message(plain);
}

Value provider_message(const Message& m) {
  for (const ContentBlock& block : m.content) {
    if (block.is_thinking()) return provider_message_without_thinking(m);
  }
  if (m.content.size() == 1) {
    if (const auto* result = m.content.front().get_if<ContentBlock::ToolResult>()) {
      return Value{
          {"role", "tool"}, {"tool_call_id", result->tool_use_id}, {"content", result->content.as_text()}};
    }
  }
  if (m.role != "assistant") return Value{{"role", m.role}, {"content", content_value(m)}};

  const std::string reasoning = m.reasoning_content.value_or("");
  Value tool_calls = Value::array();
  for (const ContentBlock& block : m.content) {
    if (const auto* use = block.get_if<ContentBlock::ToolUse>()) {
      tool_calls.push_back(Value{{"id", use->id}, {"type", "function"}, {"function", function_call(*use)}});
    }
  }
  if (tool_calls.empty()) {
    return Value{{"role", "assistant"}, {"content", content_value(m)}, {"reasoning_content", reasoning}};
  }
  return Value{{"role", "assistant"},
               {"content", m.text()},
               {"reasoning_content", reasoning},
               {"tool_calls", std::move(tool_calls)}};
}

}  // namespace

json::Value OpenAiClient::build_chat_request(const std::vector<Message>& messages,
                                             const std::optional<std::string>& system,
                                             const std::vector<ToolDefinition>& tools,
                                             const structured::StructuredDirective* directive) const {
  Value body = Value::object();
  body["model"] = model_;

  Value provider_messages = Value::array();
  if (system) provider_messages.push_back(Value{{"role", "system"}, {"content", *system}});
  for (const Message& m : messages) provider_messages.push_back(provider_message(m));
  body["messages"] = std::move(provider_messages);

  if (temperature_) {
    const double t = static_cast<double>(*temperature_);
    body["temperature"] = std::isfinite(t) ? Value(t) : Value(nullptr);
  }
  if (max_tokens_) body["max_tokens"] = *max_tokens_;
  if (logprobs_) {
    body["logprobs"] = true;
    if (top_logprobs_) body["top_logprobs"] = *top_logprobs_;
  }
  if (!tools.empty()) {
    Value list = Value::array();
    for (const ToolDefinition& tool : tools) {
      list.push_back(
          Value{{"type", "function"},
                {"function",
                 {{"name", tool.name}, {"description", tool.description}, {"parameters", tool.parameters}}}});
    }
    body["tools"] = std::move(list);
  }
  if (directive) {
    if (directive->tool_choice) {
      body["tool_choice"] = Value{{"type", "function"}, {"function", {{"name", *directive->tool_choice}}}};
    }
    if (directive->response_format) {
      if (const auto* schema =
              directive->response_format->get_if<structured::ResponseFormat::NamedSchema>()) {
        body["response_format"] =
            Value{{"type", "json_schema"},
                  {"json_schema", {{"name", schema->name}, {"schema", schema->schema}, {"strict", true}}}};
      } else {
        body["response_format"] = Value{{"type", "json_object"}};
      }
    }
  }
  return body;
}

}  // namespace nyx::llm::openai
