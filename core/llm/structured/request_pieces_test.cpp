/*
 * Pins the whole outgoing side of a structured generation, from the choice of effective mode
 * through the schema envelope to the exact texts sent. The tests call the builders directly and
 * compare literal strings, so a changed space or newline in a prompt fails here. Most requests
 * come from one helper and differ only in schema and mode. The envelope is first tested by itself,
 * and later tests use its wrapped schema as the expected value for the tool, the response format
 * and the user message.
 */
#include "core/llm/structured/request_pieces.hpp"

#include <gtest/gtest.h>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/writer.hpp"
#include "core/llm/structured/schema_envelope.hpp"

namespace nyx::llm::structured {
namespace {

using json::parse;
using Mode = StructuredMode;
using Support = StructuredSupport;

// A separate copy of the instruction, so that an edit to the wording in the builder has to be
// repeated here on purpose.
constexpr std::string_view kJsonSentence =
    "You are a structured data extraction assistant. Always respond with valid JSON only, no markdown "
    "fences, no "
    "explanation text.";

// Leaves the system prompt and the schema description unset, so tests see the defaults unless they
// fill these in themselves.
StructuredRequest request_for(const char* schema, Mode mode = Mode::Auto) {
  StructuredRequest r;
  r.prompt = "Describe Ada.";
  r.schema = parse(schema);
  r.schema_name = "person";
  r.mode = mode;
  return r;
}

// The table holds one row per requested mode and one column per support level. Prompt-only support
// turns every request into Prompt, and a requested Prompt stays Prompt at every level. Strict and
// Json survive only on native support and become Tool where just tools exist. Auto picks Tool even
// when native formats are available.
TEST(StructuredMode, EffectiveModeTable) {
  struct Row {
    Mode requested;
    Mode prompt_only, tools, native;
  };
  const Row rows[] = {
      {Mode::Auto, Mode::Prompt, Mode::Tool, Mode::Tool},
      {Mode::Strict, Mode::Prompt, Mode::Tool, Mode::Strict},
      {Mode::Json, Mode::Prompt, Mode::Tool, Mode::Json},
      {Mode::Tool, Mode::Prompt, Mode::Tool, Mode::Tool},
      {Mode::Prompt, Mode::Prompt, Mode::Prompt, Mode::Prompt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(name(row.requested));
    EXPECT_EQ(effective_mode(row.requested, Support::PromptOnly), row.prompt_only);
    EXPECT_EQ(effective_mode(row.requested, Support::Tools), row.tools);
    EXPECT_EQ(effective_mode(row.requested, Support::Native), row.native);
  }
}

// Each name must survive both directions, as the same text is written and read back.
TEST(StructuredMode, WireNames) {
  const std::pair<Mode, const char*> names[] = {{Mode::Auto, "auto"},
                                                {Mode::Strict, "strict"},
                                                {Mode::Json, "json"},
                                                {Mode::Tool, "tool"},
                                                {Mode::Prompt, "prompt"}};
  for (auto [mode, text] : names) {
    EXPECT_EQ(to_value(mode), json::Value(text));
    EXPECT_EQ(structured_mode_from_json(json::Value(text)), mode);
  }
  // Names are matched by case, so "Auto" is refused although "auto" is accepted.
  EXPECT_THROW(structured_mode_from_json(json::Value("Auto")), json::Error);
  // A number is refused with the same error type as an unknown name.
  EXPECT_THROW(structured_mode_from_json(json::Value(1)), json::Error);
}

TEST(SchemaEnvelope, KindOfSchema) {
  // Order of precedence matters in these rows: an array schema with a `required` key is still
  // Direct, and `{"required":7}` shows that only the key's presence counts. A `type` given as a
  // list is not read as object or array, so `["object"]` lands in Value, as do the empty schema
  // and the boolean `true`.
  const std::pair<const char*, EnvelopeKind> cases[] = {
      {R"({"type":"object"})", EnvelopeKind::Direct},
      {R"({"properties":{"a":{}}})", EnvelopeKind::Direct},
      {R"({"type":"array","required":["x"]})", EnvelopeKind::Direct},
      {R"({"required":7})", EnvelopeKind::Direct},
      {R"({"type":"array","items":{"type":"string"}})", EnvelopeKind::Elements},
      {R"({"enum":["red","green"]})", EnvelopeKind::Value},
      {R"({"type":["string","null"]})", EnvelopeKind::Value},
      {R"({"type":["object"]})", EnvelopeKind::Value},
      {R"({})", EnvelopeKind::Value},
      {R"(true)", EnvelopeKind::Value},
      {R"({"type":"string"})", EnvelopeKind::Value},
  };
  for (auto [schema, kind] : cases) {
    SCOPED_TRACE(schema);
    EXPECT_EQ(SchemaEnvelope::for_schema(parse(schema)), kind);
  }
}

// The wrapper admits exactly one member, required and with no others beside it, and the caller's
// schema sits under that member unchanged.
TEST(SchemaEnvelope, ResponseSchemaWrapsNonObjects) {
  auto array = parse(R"({"type":"array","items":{"type":"string"}})");
  EXPECT_EQ(SchemaEnvelope::response_schema(EnvelopeKind::Elements, array),
            parse(R"({"type":"object","required":["elements"],"additionalProperties":false,
                      "properties":{"elements":{"type":"array","items":{"type":"string"}}}})"));
  auto scalar = parse(R"({"enum":[1,2]})");
  EXPECT_EQ(SchemaEnvelope::response_schema(EnvelopeKind::Value, scalar),
            parse(R"({"type":"object","required":["value"],"additionalProperties":false,
                      "properties":{"value":{"enum":[1,2]}}})"));
  // An object schema must come back equal, with no wrapper around it.
  auto object = parse(R"({"type":"object","properties":{"a":{}}})");
  EXPECT_EQ(SchemaEnvelope::response_schema(EnvelopeKind::Direct, object), object);
}

// Covers both complete and partial values. A partial `["a","b"]` loses "b", while a partial empty
// array stays empty instead of counting as nothing. A missing member, a non-array under `elements`
// and a bare array all give nothing.
TEST(SchemaEnvelope, ProjectPartial) {
  struct Case {
    EnvelopeKind kind;
    const char* value;
    bool partial;
    const char* expected;  // nullptr: nothing
  };
  // A `null` under `value` is a real result, distinct from the missing member in the row after it.
  // The Direct row is partial too, yet keeps its inner array `[1,2]` whole, because only an
  // Elements value is shortened.
  const Case cases[] = {
      {EnvelopeKind::Elements, R"({"elements":["a","b"]})", false, R"(["a","b"])"},
      {EnvelopeKind::Elements, R"({"elements":["a","b"]})", true, R"(["a"])"},
      {EnvelopeKind::Elements, R"({"elements":[]})", true, R"([])"},
      {EnvelopeKind::Elements, R"({"items":[1]})", false, nullptr},
      {EnvelopeKind::Elements, R"({"elements":"x"})", false, nullptr},
      {EnvelopeKind::Elements, R"([1])", false, nullptr},
      {EnvelopeKind::Value, R"({"value":"red"})", true, R"("red")"},
      {EnvelopeKind::Value, R"({"value":null})", false, R"(null)"},
      {EnvelopeKind::Value, R"({"other":1})", false, nullptr},
      {EnvelopeKind::Direct, R"({"a":[1,2]})", true, R"({"a":[1,2]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = SchemaEnvelope::project_partial(c.kind, parse(c.value), c.partial);
    if (c.expected) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, parse(c.expected));
    } else {
      EXPECT_FALSE(got.has_value());
    }
  }
}

// The sizes guard the note texts, which the other tests read through envelope_note and would
// therefore follow through any change.
TEST(RequestPieces, EnvelopeNotesHaveTheirLengths) {
  EXPECT_EQ(envelope_note(EnvelopeKind::Elements).size(), 150u);
  EXPECT_EQ(envelope_note(EnvelopeKind::Value).size(), 158u);
  EXPECT_TRUE(envelope_note(EnvelopeKind::Direct).empty());
}

// Each requested mode on each support level: the directive, tools, system
// prompt and first message of the effective mode.
TEST(RequestPieces, PiecesPerModeAndSupport) {
  // An object schema keeps the envelope Direct, so the provider-facing schema equals the caller's
  // and no note appears in any text below.
  const char* schema = R"({"type":"object","properties":{"name":{"type":"string"}},"required":["name"]})";
  const Mode modes[] = {Mode::Auto, Mode::Strict, Mode::Json, Mode::Tool, Mode::Prompt};
  const Support levels[] = {Support::PromptOnly, Support::Tools, Support::Native};
  // Five modes on three levels make fifteen combinations: Prompt is effective in seven, Tool in
  // six, and Strict and Json in one each, both on native support.
  for (Mode requested : modes) {
    for (Support level : levels) {
      SCOPED_TRACE(std::string(name(requested)) + " on " + std::string(name(level)));
      auto request = request_for(schema, requested);
      // The builders get the effective mode, not the one stored in the request, and they do not
      // read `request.mode` themselves.
      Mode mode = effective_mode(requested, level);
      auto directive = build_directive(request, mode);
      auto tools = build_tools(request, mode);
      auto system = build_system_prompt(request, mode);
      auto messages = build_initial_messages(request, mode);
      // An assertion, not an expectation, because the lines after it index the first message.
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].role, "user");
      switch (mode) {
        case Mode::Tool:
          EXPECT_EQ(directive.tool_choice, "emit_person");
          EXPECT_FALSE(directive.response_format);
          ASSERT_EQ(tools.size(), 1u);
          EXPECT_EQ(tools[0].name, "emit_person");
          // The fallback description, used because the helper sets none.
          EXPECT_EQ(tools[0].description, "Emit a structured person object");
          EXPECT_EQ(tools[0].parameters, request.schema);
          EXPECT_EQ(system,
                    "You MUST respond by calling the `emit_person` tool exactly once with a valid argument "
                    "matching "
                    "the schema. Do not output any text outside the tool call.");
          EXPECT_EQ(messages[0].text(), request.prompt);
          break;
        case Mode::Strict: {
          EXPECT_FALSE(directive.tool_choice);
          ASSERT_TRUE(directive.response_format);
          const auto* named = directive.response_format->get_if<ResponseFormat::NamedSchema>();
          ASSERT_NE(named, nullptr);
          EXPECT_EQ(named->name, "person");
          EXPECT_EQ(named->schema, request.schema);
          EXPECT_TRUE(tools.empty());
          // With no caller prompt, Strict has nothing to send as a system prompt.
          EXPECT_EQ(system, "");
          EXPECT_EQ(messages[0].text(), request.prompt);
          break;
        }
        // Both modes share the system prompt and the user message; only the response format tells
        // them apart.
        case Mode::Json:
        case Mode::Prompt:
          EXPECT_FALSE(directive.tool_choice);
          if (mode == Mode::Json) {
            ASSERT_TRUE(directive.response_format);
            EXPECT_NE(directive.response_format->get_if<ResponseFormat::JsonObject>(), nullptr);
          } else {
            EXPECT_FALSE(directive.response_format);
          }
          EXPECT_TRUE(tools.empty());
          EXPECT_EQ(system, kJsonSentence);
          // Four newlines: two after the prompt and two that open the schema intro, with an empty
          // note between them.
          EXPECT_TRUE(messages[0].text().starts_with("Describe Ada.\n\n\n\nYou MUST respond with ONLY"));
          break;
        case Mode::Auto: FAIL() << "Auto is never effective";
      }
    }
  }
}

// Spells out the full message, including the two-space indentation and the closing fence.
TEST(RequestPieces, PromptModeUserMessageIsExact) {
  // The keys are given as `b` then `a`, and `type` before `properties`, but the expected text has
  // them sorted. The `enum` array keeps its order.
  auto request =
      request_for(R"({"type":"object","properties":{"b":{"type":"integer"},"a":{"enum":[1.5,2]}}})");
  EXPECT_EQ(build_initial_messages(request, Mode::Prompt)[0].text(),
            "Describe Ada.\n\n\n\nYou MUST respond with ONLY a valid JSON object (no markdown, no "
            "explanation) that "
            "conforms to this JSON Schema:\n\n```json\n"
            "{\n"
            "  \"properties\": {\n"
            "    \"a\": {\n"
            "      \"enum\": [\n"
            "        1.5,\n"
            "        2\n"
            "      ]\n"
            "    },\n"
            "    \"b\": {\n"
            "      \"type\": \"integer\"\n"
            "    }\n"
            "  },\n"
            "  \"type\": \"object\"\n"
            "}\n```");
}

// Follows one array schema through every mode that can carry it, first without and then with a
// caller's system prompt.
TEST(RequestPieces, WrappedSchemaCarriesTheNote) {
  auto request = request_for(R"({"type":"array","items":{"type":"integer"}})");
  auto note = std::string(envelope_note(EnvelopeKind::Elements));
  auto text = build_initial_messages(request, Mode::Json)[0].text();
  auto wrapped = SchemaEnvelope::response_schema(EnvelopeKind::Elements, request.schema);
  // Three newlines follow the note: its own and the two that open the schema intro.
  EXPECT_EQ(text,
            "Describe Ada.\n\n" + note +
                "\n\n\nYou MUST respond with ONLY a valid JSON object (no markdown, no explanation) that "
                "conforms to this JSON Schema:\n\n```json\n" +
                json::to_string_pretty(wrapped) + "\n```");

  // The request has no system prompt yet, so the text starts with the instruction and no blank
  // line comes before it.
  EXPECT_EQ(build_system_prompt(request, Mode::Prompt), std::string(kJsonSentence) + "\n\n" + note);
  request.system = "Be brief.";
  EXPECT_EQ(build_system_prompt(request, Mode::Json),
            "Be brief.\n\n" + std::string(kJsonSentence) + "\n\n" + note);
  // The note follows the tool instruction as well, since the tool's parameters are the wrapped
  // schema.
  EXPECT_EQ(
      build_system_prompt(request, Mode::Tool),
      "Be brief.\n\nYou MUST respond by calling the `emit_person` tool exactly once with a valid argument "
      "matching the schema. Do not output any text outside the tool call.\n\n" +
          note);
  // Strict sends the caller's system prompt alone, wrapped schema or not.
  EXPECT_EQ(build_system_prompt(request, Mode::Strict), "Be brief.");

  // The provider sees the wrapped schema in every native form.
  auto tools = build_tools(request, Mode::Tool);
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].parameters, wrapped);
  auto directive = build_directive(request, Mode::Strict);
  EXPECT_EQ(directive.response_format->get_if<ResponseFormat::NamedSchema>()->schema, wrapped);
}

// A caller's description replaces the generated one word for word. The enum schema also brings in
// the Value note, which the array test does not reach.
TEST(RequestPieces, ToolDescriptionAndValueNote) {
  auto request = request_for(R"({"enum":["red","green"]})");
  request.schema_description = "A colour";
  auto tools = build_tools(request, Mode::Tool);
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].description, "A colour");
  EXPECT_EQ(build_system_prompt(request, Mode::Json),
            std::string(kJsonSentence) + "\n\n" + std::string(envelope_note(EnvelopeKind::Value)));
}

}  // namespace
}  // namespace nyx::llm::structured
