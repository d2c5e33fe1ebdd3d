/*
 * Converts content blocks to and from JSON objects tagged by "type". Writing has two routes,
 * to_json into a writer and to_value into a value tree, and both branch on the kind the variant
 * holds. Reading goes the other way: the tag selects a case, and a record reader then fetches that
 * kind's fields. A new kind therefore needs a tag, a field list, a branch in both writers and a
 * case in from_json.
 */
#include "core/llm/content_block.hpp"

#include <string_view>

#include "base/json/record_reader.hpp"

namespace nyx::llm {
namespace {

// A tag's position here is its case number in from_json: "tool_result" stands at 3 and is read by
// case 3. Reordering the tags without renumbering the switch would read blocks as the wrong kind.
constexpr std::string_view kVariants[] = {"text",        "image",    "tool_use",
                                          "tool_result", "thinking", "redacted_thinking"};
// The field lists include "type" because the reader is given the whole object, tag and all.
constexpr std::string_view kTextFields[] = {"type", "text"};
constexpr std::string_view kImageFields[] = {"type", "source"};
constexpr std::string_view kToolUseFields[] = {"type", "id", "name", "input"};
constexpr std::string_view kToolResultFields[] = {"type", "tool_use_id", "content", "is_error"};
constexpr std::string_view kThinkingFields[] = {"type", "thinking", "signature"};
constexpr std::string_view kRedactedThinkingFields[] = {"type", "data"};

// Merges several lambdas into one visitor by inheriting their call operators. Overload resolution
// picks the branch, so a kind without one is a compile error.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

void ContentBlock::to_json(json::Writer& w) const {
  // The braces are written once, outside the visit, so a branch adds only its tag and fields.
  w.begin_object();
  std::visit(
      Overloaded{
          [&](const Text& b) { w.field("type", "text").field("text", b.text); },
          [&](const Image& b) { w.field("type", "image").field("source", b.source); },
          [&](const ToolUse& b) {
            w.field("type", "tool_use").field("id", b.id).field("name", b.name).field("input", b.input);
          },
          [&](const ToolResult& b) {
            w.field("type", "tool_result")
                .field("tool_use_id", b.tool_use_id)
                .field("content", b.content)
                .field("is_error", b.is_error);
          },
          [&](const Thinking& b) {
            w.field("type", "thinking").field("thinking", b.thinking).field("signature", b.signature);
          },
          [&](const RedactedThinking& b) { w.field("type", "redacted_thinking").field("data", b.data); },
      },
      value);
  w.end_object();
}

// Uses the same tags and keys as to_json, so a change to one must be repeated in the other.
json::Value ContentBlock::to_value() const {
  json::Value v = json::Value::object();
  std::visit(Overloaded{
                 [&](const Text& b) {
                   v["type"] = "text";
                   v["text"] = b.text;
                 },
                 [&](const Image& b) {
                   v["type"] = "image";
                   v["source"] = b.source.to_value();
                 },
                 [&](const ToolUse& b) {
                   v["type"] = "tool_use";
                   v["id"] = b.id;
                   v["name"] = b.name;
                   v["input"] = b.input;
                 },
                 [&](const ToolResult& b) {
                   v["type"] = "tool_result";
                   v["tool_use_id"] = b.tool_use_id;
                   v["content"] = b.content.to_value();
                   // An absent flag becomes an explicit null, so the key is there for every tool
                   // result. Both sides are wrapped because a bool and nullptr have no common
                   // type.
                   v["is_error"] = b.is_error ? json::Value(*b.is_error) : json::Value(nullptr);
                 },
                 [&](const Thinking& b) {
                   v["type"] = "thinking";
                   v["thinking"] = b.thinking;
                   v["signature"] = b.signature;
                 },
                 [&](const RedactedThinking& b) {
                   v["type"] = "redacted_thinking";
                   v["data"] = b.data;
                 },
             },
             value);
  return v;
}

ContentBlock ContentBlock::from_json(const json::Value& v) {
  // This has to come before the tag lookup, which only makes sense on an object.
  if (!v.is_object()) throw json::invalid_type(v, "internally tagged enum ContentBlock");
  auto tag = v.find("type");
  if (tag == v.end()) throw json::missing_field("type");
  switch (json::variant_index(*tag, kVariants)) {
    case 0: {
      json::RecordReader r(v, "struct variant ContentBlock::Text", kTextFields);
      return Text{r.required<std::string>("text")};
    }
    case 1: {
      json::RecordReader r(v, "struct variant ContentBlock::Image", kImageFields);
      return Image{r.required<ImageSource>("source")};
    }
    case 2: {
      json::RecordReader r(v, "struct variant ContentBlock::ToolUse", kToolUseFields);
      // Braced initialisers run left to right, so id is asked for before name, and name before
      // input.
      return ToolUse{r.required<std::string>("id"), r.required<std::string>("name"),
                     r.required<json::Value>("input")};
    }
    case 3: {
      json::RecordReader r(v, "struct variant ContentBlock::ToolResult", kToolResultFields);
      // The flag is the only field of any kind read as optional; a tool result without it is
      // accepted.
      return ToolResult{r.required<std::string>("tool_use_id"), r.required<ToolResultContentField>("content"),
                        r.optional<bool>("is_error")};
    }
    case 4: {
      json::RecordReader r(v, "struct variant ContentBlock::Thinking", kThinkingFields);
      // The signature is required here, unlike in the wire record, where a streamed block may
      // start without one.
      return Thinking{r.required<std::string>("thinking"), r.required<std::string>("signature")};
    }
    // Takes index 5, "redacted_thinking". A seventh tag without a case of its own would also land
    // here and be read as this kind.
    default: {
      json::RecordReader r(v, "struct variant ContentBlock::RedactedThinking", kRedactedThinkingFields);
      return RedactedThinking{r.required<std::string>("data")};
    }
  }
}

}  // namespace nyx::llm
