#include <cmath>

#include "base/json/writer.hpp"
#include "core/llm/openai/client.hpp"

namespace nyx::llm::openai {

namespace {

// The body is rewritten from the whole history on every call, so it goes
// straight to text. Members are written in ascending key order, the order a
// sorted in-memory object would give them.
class ChatRequestWriter {
 public:
  explicit ChatRequestWriter(std::string& out) : w_(out) {}

  json::Writer& writer() { return w_; }

  void message(const Message& m) {
    // Thinking blocks are another provider's signed reasoning: this protocol
    // has no place for them, so the message goes as if they were not there.
    blocks_.clear();
    for (const ContentBlock& block : m.content) {
      if (!block.is_thinking()) blocks_.push_back(&block);
    }

    if (blocks_.size() == 1) {
      if (const auto* result = blocks_.front()->get_if<ContentBlock::ToolResult>()) {
        w_.begin_object().key("content");
        if (const auto* text = result->content.get_if<ToolResultContentField::Text>()) {
          w_.value(text->text);
        } else {
          w_.value(result->content.as_text());
        }
        w_.field("role", "tool").field("tool_call_id", result->tool_use_id).end_object();
        return;
      }
    }
    if (m.role != "assistant") {
      w_.begin_object().key("content");
      content();
      w_.field("role", m.role).end_object();
      return;
    }

    bool has_calls = false;
    for (const ContentBlock* block : blocks_) has_calls = has_calls || block->get_if<ContentBlock::ToolUse>();
    w_.begin_object().key("content");
    if (has_calls) {
      joined_text();
    } else {
      content();
    }
    w_.key("reasoning_content");
    if (m.reasoning_content) {
      w_.value(*m.reasoning_content);
    } else {
      w_.value("");
    }
    w_.field("role", "assistant");
    if (has_calls) {
      w_.key("tool_calls").begin_array();
      for (const ContentBlock* block : blocks_) {
        if (const auto* use = block->get_if<ContentBlock::ToolUse>()) tool_call(*use);
      }
      w_.end_array();
    }
    w_.end_object();
  }

 private:
  // The "content" of a provider message: the text of a lone text block, else
  // an array of parts. A lone image goes as a one-part array so that the
  // image is sent; a lone tool use has no content form and goes as "".
  void content() {
    if (blocks_.size() == 1) {
      const ContentBlock& only = *blocks_.front();
      if (const auto* text = only.get_if<ContentBlock::Text>()) {
        w_.value(text->text);
        return;
      }
      if (only.get_if<ContentBlock::ToolUse>()) {
        w_.value("");
        return;
      }
    }
    w_.begin_array();
    for (const ContentBlock* block : blocks_) content_part(*block);
    w_.end_array();
  }

  void content_part(const ContentBlock& block) {
    if (const auto* text = block.get_if<ContentBlock::Text>()) {
      w_.begin_object().field("text", text->text).field("type", "text").end_object();
    } else if (const auto* image = block.get_if<ContentBlock::Image>()) {
      const ImageSource& source = image->source;
      // One string, escaped whole, as the URL is one text.
      scratch_.clear();
      scratch_.append("data:").append(source.media_type).append(";base64,").append(source.data);
      w_.begin_object().key("image_url").begin_object().field("url", scratch_).end_object();
      w_.field("type", "image_url").end_object();
    } else if (const auto* use = block.get_if<ContentBlock::ToolUse>()) {
      tool_call(*use);
    } else {
      // A tool result among other blocks has no place in a content array.
      w_.begin_object().end_object();
    }
  }

  // The texts of the text blocks joined with no separator, as one string.
  void joined_text() {
    scratch_.clear();
    for (const ContentBlock* block : blocks_) {
      if (const auto* text = block->get_if<ContentBlock::Text>()) scratch_ += text->text;
    }
    w_.value(scratch_);
  }

  void tool_call(const ContentBlock::ToolUse& use) {
    scratch_.clear();
    json::append(scratch_, use.input);
    w_.begin_object().key("function").begin_object().field("arguments", scratch_).field("name", use.name);
    w_.end_object().field("id", use.id).field("type", "function").end_object();
  }

  json::Writer w_;
  // The message's blocks other than thinking, in order.
  std::vector<const ContentBlock*> blocks_;
  std::string scratch_;
};

}  // namespace

std::string OpenAiClient::chat_request_text(const std::vector<Message>& messages,
                                            const std::optional<std::string>& system,
                                            const std::vector<ToolDefinition>& tools,
                                            const structured::StructuredDirective* directive,
                                            bool stream) const {
  std::string out;
  // The history is most of the body, the tools most of the rest: room for
  // both at once spares copying the whole body when it outgrows its buffer.
  std::size_t tools_length = 0;
  for (const ToolDefinition& tool : tools) {
    tools_length += tool.name.size() + tool.description.size() + schema_texts_->length(tool.parameters) + 96;
  }
  out.reserve(message_texts_->last_length() + messages.size() + tools_length + 4096);
  ChatRequestWriter request(out);
  json::Writer& w = request.writer();
  w.begin_object();
  if (logprobs_) w.field("logprobs", true);
  if (max_tokens_) w.field("max_tokens", *max_tokens_);

  w.key("messages").begin_array();
  if (system) {
    w.begin_object().key("content");
    system_texts_->text(*system, [&w](std::string_view text) { w.raw_value(text); });
    w.field("role", "system").end_object();
  }
  message_texts_->texts(
      messages,
      [](const Message& m, std::string& text) {
        ChatRequestWriter one(text);
        one.message(m);
      },
      [&w](std::string_view text) { w.raw_value(text); });
  w.end_array();

  w.field("model", model_);
  if (directive && directive->response_format) {
    w.key("response_format").begin_object();
    if (const auto* schema = directive->response_format->get_if<structured::ResponseFormat::NamedSchema>()) {
      w.key("json_schema")
          .begin_object()
          .field("name", schema->name)
          .field("schema", schema->schema)
          .field("strict", true)
          .end_object();
      w.field("type", "json_schema");
    } else {
      w.field("type", "json_object");
    }
    w.end_object();
  }
  if (stream) {
    w.field("stream", true);
    w.key("stream_options").begin_object().field("include_usage", true).end_object();
  }
  if (temperature_) {
    // Widened to double, as a number held in a JSON value is.
    const double t = static_cast<double>(*temperature_);
    if (std::isfinite(t)) {
      w.field("temperature", t);
    } else {
      w.key("temperature").null();
    }
  }
  if (directive && directive->tool_choice) {
    w.key("tool_choice").begin_object();
    w.key("function").begin_object().field("name", *directive->tool_choice).end_object();
    w.field("type", "function").end_object();
  }
  if (!tools.empty()) {
    w.key("tools").begin_array();
    for (const ToolDefinition& tool : tools) {
      w.begin_object().key("function").begin_object();
      w.field("description", tool.description).field("name", tool.name).key("parameters");
      schema_texts_->text(tool.parameters, [&w](std::string_view text) { w.raw_value(text); });
      w.end_object().field("type", "function").end_object();
    }
    w.end_array();
  }
  if (logprobs_ && top_logprobs_) w.field("top_logprobs", *top_logprobs_);
  w.end_object();
  return out;
}

json::Value OpenAiClient::build_chat_request(const std::vector<Message>& messages,
                                             const std::optional<std::string>& system,
                                             const std::vector<ToolDefinition>& tools,
                                             const structured::StructuredDirective* directive) const {
  // Read back without a nesting limit: the text is ours, and a deep tool
  // schema must not make this fail.
  return json::Value::parse(chat_request_text(messages, system, tools, directive, false));
}

}  // namespace nyx::llm::openai
