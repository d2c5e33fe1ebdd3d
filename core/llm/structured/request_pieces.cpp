/*
 * Turns a structured request and a mode into the parts of a provider call: a directive, tools, a
 * system prompt and one user message. The builders share no state; where the envelope matters,
 * each derives the kind again from `request.schema`, so the wrapped schema and the note about it
 * agree. The mode decides where the schema travels: Strict puts it in the response format, Tool in
 * the tool's parameters, Json and Prompt in the text of the user message.
 */
#include "core/llm/structured/request_pieces.hpp"

#include <fmt/format.h>

#include "base/json/writer.hpp"

namespace nyx::llm::structured {

namespace {

constexpr std::string_view kElementsNote =
    "The provider-facing response schema wraps the requested array in an `elements` field. Follow that "
    "schema exactly; callers receive the unwrapped array.";
constexpr std::string_view kValueNote =
    "The provider-facing response schema wraps the requested scalar/enum value in a `value` field. Follow "
    "that schema exactly; callers receive the unwrapped value.";
constexpr std::string_view kJsonInstruction =
    "You are a structured data extraction assistant. Always respond with valid JSON only, no markdown "
    "fences, no explanation text.";
constexpr std::string_view kSchemaIntro =
    "\n\nYou MUST respond with ONLY a valid JSON object (no markdown, no explanation) that conforms to "
    "this JSON Schema:\n\n```json\n";

// The directive, the tool definition and the system prompt all take the name from here, because
// the forced choice has to match the tool on offer: "person" gives "emit_person".
std::string tool_name(const StructuredRequest& request) {
  return fmt::format("emit_{}", request.schema_name);
}

}  // namespace

std::string_view envelope_note(EnvelopeKind kind) {
  switch (kind) {
    case EnvelopeKind::Direct: return {};
    case EnvelopeKind::Elements: return kElementsNote;
    case EnvelopeKind::Value: return kValueNote;
  }
  // Reached only by a value outside the enum, which then gets no note, like Direct.
  return {};
}

// Auto and Prompt leave both fields unset. Json asks for a JSON object without naming a schema, so
// in that mode the schema reaches the model through build_initial_messages.
StructuredDirective build_directive(const StructuredRequest& request, StructuredMode mode) {
  StructuredDirective directive;
  switch (mode) {
    case StructuredMode::Strict: {
      auto kind = SchemaEnvelope::for_schema(request.schema);
      directive.response_format = ResponseFormat::NamedSchema{
          request.schema_name, SchemaEnvelope::response_schema(kind, request.schema)};
      break;
    }
    case StructuredMode::Json: directive.response_format = ResponseFormat::JsonObject{}; break;
    case StructuredMode::Tool: directive.tool_choice = tool_name(request); break;
    case StructuredMode::Auto:
    case StructuredMode::Prompt: break;
  }
  return directive;
}

std::vector<ToolDefinition> build_tools(const StructuredRequest& request, StructuredMode mode) {
  if (mode != StructuredMode::Tool) return {};
  auto kind = SchemaEnvelope::for_schema(request.schema);
  ToolDefinition tool{
      tool_name(request),
      request.schema_description ? *request.schema_description
                                 : fmt::format("Emit a structured {} object", request.schema_name),
      SchemaEnvelope::response_schema(kind, request.schema),
  };
  std::vector<ToolDefinition> tools;
  tools.push_back(std::move(tool));
  return tools;
}

std::string build_system_prompt(const StructuredRequest& request, StructuredMode mode) {
  std::string out = request.system.value_or(std::string());
  // Strict returns before any instruction or note is added, since its response format already
  // carries the schema.
  if (mode == StructuredMode::Strict) return out;

  std::string instruction;
  if (mode == StructuredMode::Tool) {
    instruction = fmt::format(
        "You MUST respond by calling the `{}` tool exactly once with a valid argument matching the schema. "
        "Do not output any text outside the tool call.",
        tool_name(request));
  } else {
    instruction = kJsonInstruction;
  }
  auto note = envelope_note(SchemaEnvelope::for_schema(request.schema));
  // The blank line is added only after a caller's prompt, so without one the text starts directly
  // with the instruction.
  if (!out.empty()) out += "\n\n";
  out += instruction;
  if (!note.empty()) {
    out += "\n\n";
    out += note;
  }
  return out;
}

std::vector<Message> build_initial_messages(const StructuredRequest& request, StructuredMode mode) {
  std::vector<Message> messages;
  if (mode != StructuredMode::Json && mode != StructuredMode::Prompt) {
    messages.push_back(Message::user(request.prompt));
    return messages;
  }
  auto kind = SchemaEnvelope::for_schema(request.schema);
  auto note = envelope_note(kind);
  std::string text = request.prompt;
  text += "\n\n";
  text += note;
  // With a note, this newline and the two that open kSchemaIntro put three before "You MUST".
  // Without one, the two after the prompt and the intro's two make four.
  if (!note.empty()) text += "\n";
  text += kSchemaIntro;
  text += json::to_string_pretty(SchemaEnvelope::response_schema(kind, request.schema));
  text += "\n```";
  messages.push_back(Message::user(std::move(text)));
  return messages;
}

}  // namespace nyx::llm::structured
