#include <cmath>

#include "base/json/writer.hpp"
#include "core/llm/openai/client.hpp"

namespace nyx::llm::openai {

namespace {

using json::Value;

// The request is rebuilt from the whole history on every call, so members are
// placed straight into each object's map: the initializer-list form copies
// every key and value through temporaries.
class ObjectBuilder {
 public:
  template <class V>
  ObjectBuilder& put(const char* key, V&& v) {
    value_.get_ref<Value::object_t&>().emplace(key, std::forward<V>(v));
    return *this;
  }

  Value take() { return std::move(value_); }

 private:
  Value value_ = Value::object();
};

Value image_part(const ImageSource& source) {
  std::string url;
  url.reserve(5 + source.media_type.size() + 8 + source.data.size());
  url.append("data:").append(source.media_type).append(";base64,").append(source.data);
  return ObjectBuilder()
      .put("type", "image_url")
      .put("image_url", ObjectBuilder().put("url", std::move(url)).take())
      .take();
}

Value function_call(const ContentBlock::ToolUse& use) {
  return ObjectBuilder().put("name", use.name).put("arguments", json::to_string(use.input)).take();
}

Value tool_call(const ContentBlock::ToolUse& use) {
  return ObjectBuilder().put("type", "function").put("id", use.id).put("function", function_call(use)).take();
}

Value content_part(const ContentBlock& block) {
  if (const auto* text = block.get_if<ContentBlock::Text>())
    return ObjectBuilder().put("type", "text").put("text", text->text).take();
  if (const auto* image = block.get_if<ContentBlock::Image>()) return image_part(image->source);
  if (const auto* use = block.get_if<ContentBlock::ToolUse>()) return tool_call(*use);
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
  auto& items = parts.get_ref<Value::array_t&>();
  items.reserve(m.content.size());
  for (const ContentBlock& block : m.content) items.push_back(content_part(block));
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
      return ObjectBuilder()
          .put("role", "tool")
          .put("tool_call_id", result->tool_use_id)
          .put("content", result->content.as_text())
          .take();
    }
  }
  if (m.role != "assistant")
    return ObjectBuilder().put("role", m.role).put("content", content_value(m)).take();

  ObjectBuilder out;
  out.put("role", "assistant").put("reasoning_content", m.reasoning_content.value_or(""));
  Value tool_calls = Value::array();
  auto& calls = tool_calls.get_ref<Value::array_t&>();
  for (const ContentBlock& block : m.content) {
    if (const auto* use = block.get_if<ContentBlock::ToolUse>()) calls.push_back(tool_call(*use));
  }
  if (calls.empty()) return out.put("content", content_value(m)).take();
  return out.put("content", m.text()).put("tool_calls", std::move(tool_calls)).take();
}

}  // namespace

json::Value OpenAiClient::build_chat_request(const std::vector<Message>& messages,
                                             const std::optional<std::string>& system,
                                             const std::vector<ToolDefinition>& tools,
                                             const structured::StructuredDirective* directive) const {
  Value body = Value::object();
  body["model"] = model_;

  Value provider_messages = Value::array();
  auto& list = provider_messages.get_ref<Value::array_t&>();
  list.reserve(messages.size() + (system ? 1 : 0));
  if (system) list.push_back(ObjectBuilder().put("role", "system").put("content", *system).take());
  for (const Message& m : messages) list.push_back(provider_message(m));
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
