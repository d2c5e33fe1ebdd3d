/*
 * Turns the raw JSON arguments of a call into a typed request, or into the failed output to return
 * in its place. The schema is checked by size, then depth, then compilation, so each step bounds
 * the work of the next. Required values that are absent or mistyped are refused, while most
 * optional ones fall back to a default. The exceptions are a system text over its limit and an
 * unknown mode, which are refused as well. Nothing is copied into the result until the schema and
 * prompt have passed.
 */
#include "core/tools/builtin/generate_object/generate_object_arguments.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json/as_u64.hpp"
#include "base/json/writer.hpp"
#include "base/text/char_properties.hpp"
#include "base/text/utf8.hpp"
#include "jsonschema/validator.hpp"

namespace nyx::tools::builtin {

namespace {

// Null covers both an absent member and one of another type, so callers treat the two alike. The
// pointer leads into args and holds only while args is alive and unchanged.
const std::string* string_member(const json::Value& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Looks only at presence, not at the values, and only at the top level of the schema.
bool has_any_member(const json::Value& schema, std::initializer_list<const char*> keys) {
  return std::any_of(keys.begin(), keys.end(), [&](const char* k) { return schema.contains(k); });
}

}  // namespace

// Without recursion: a 64 KiB schema may nest tens of thousands deep.
std::size_t json_depth(const json::Value& value) {
  std::size_t deepest = 0;
  // Each entry carries its own depth, so the order of visits does not matter. For {"a":[1]} the
  // object enters with 1, the array with 2 and the number with 3, which is the result.
  std::vector<std::pair<const json::Value*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    // Copied out before the pop; a reference would be left pointing at a removed element, and the
    // pushes below may also move the vector's storage.
    auto [v, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    if (v->is_array() || v->is_object()) {
      for (const auto& element : *v) pending.emplace_back(&element, depth + 1);
    }
  }
  return deepest;
}

ToolOutput invalid_argument(std::string message) {
  // The kind takes its copy first, because the next line moves the message away.
  ToolErrorKind kind = ToolErrorKind::InvalidArgument{message};
  return ToolOutput::error(std::move(message)).with_error_kind(std::move(kind));
}

std::string effective_schema_name(std::string_view name) {
  std::string out;
  std::size_t kept = 0;
  // The limit counts characters while pos counts bytes, so a name of 64 non-ASCII letters is
  // longer than 64 bytes. next_char moves pos past the character it returns, which is what ends
  // the loop.
  for (std::size_t pos = 0; pos < name.size() && kept < kMaxObjectSchemaNameChars;) {
    const std::size_t start = pos;
    const char32_t c = text::next_char(name, pos);
    if (c == U'_' || c == U'-' || text::is_alphanumeric(c)) {
      // Copies the character's original bytes: for "é" that is two bytes, yet kept rises by one.
      out.append(name.substr(start, pos - start));
      ++kept;
    }
  }
  return out.empty() ? std::string("result") : out;
}

std::variant<ObjectArguments, ToolOutput> read_object_arguments(const json::Value& args) {
  const bool object = args.is_object();
  // find is called only on an object; for anything else the end iterator stands in and the next
  // line refuses the call.
  auto schema_it = object ? args.find("schema") : args.end();
  if (!object || schema_it == args.end()) return ToolOutput::error("'schema' parameter is required");
  const json::Value& schema = *schema_it;
  if (!schema.is_object()) return ToolOutput::error("'schema' must be a JSON object (a valid JSON Schema)");
  if (json::to_string(schema).size() > kMaxObjectSchemaBytes) {
    return invalid_argument(fmt::format("'schema' exceeds the {} byte limit", kMaxObjectSchemaBytes));
  }
  // Measured before compiling, so a deep schema never reaches the compiler.
  if (json_depth(schema) > kMaxObjectSchemaDepth) {
    return invalid_argument(
        fmt::format("'schema' exceeds the maximum nesting depth of {}", kMaxObjectSchemaDepth));
  }
  // Only whether compilation throws matters here, so the compiled validator is dropped.
  try {
    (void)jsonschema::Validator::compile(schema);
  } catch (const std::exception& e) {
    return invalid_argument(fmt::format("'schema' is not a valid JSON Schema: {}", e.what()));
  }
  const std::string* prompt = string_member(args, "prompt");
  // Only a prompt without any characters is refused; one made of blanks passes.
  if (!prompt || prompt->empty())
    return ToolOutput::error("'prompt' parameter is required and must be non-empty");
  if (prompt->size() > kMaxObjectPromptBytes) {
    return invalid_argument(fmt::format("'prompt' exceeds the {} byte limit", kMaxObjectPromptBytes));
  }
  // An empty object is a valid JSON Schema and gets through compilation, so it is stopped here. As
  // this comes after the prompt checks, a call with both an empty schema and an empty prompt is
  // told about the prompt.
  if (!has_any_member(schema, {"type", "properties", "anyOf", "oneOf", "enum"})) {
    return ToolOutput::error(
        "'schema' should contain at least one of: type, properties, anyOf, oneOf, or enum");
  }

  ObjectArguments out;
  auto& request = out.request;
  const std::string* name = string_member(args, "schema_name");
  request.schema_name = effective_schema_name(name ? std::string_view(*name) : std::string_view("result"));
  if (const std::string* d = string_member(args, "schema_description")) request.schema_description = *d;
  // An empty string is still stored, so the request can tell it from an absent system text; a
  // value that is not a string leaves it unset.
  if (const std::string* system = string_member(args, "system")) {
    if (system->size() > kMaxObjectSystemBytes) {
      return invalid_argument(fmt::format("'system' exceeds the {} byte limit", kMaxObjectSystemBytes));
    }
    request.system = *system;
  }
  // A mode that is not a string counts as absent, but an unknown or differently cased string is
  // refused. The text is kept beside the parsed mode and quoted in the error.
  const std::string* mode_text = string_member(args, "mode");
  out.requested_mode = mode_text ? *mode_text : "auto";
  const auto mode = llm::structured::structured_mode_from_name(out.requested_mode);
  if (!mode) {
    return ToolOutput::error(fmt::format(
        "'mode' must be one of auto, strict, json, tool, or prompt; got '{}'", out.requested_mode));
  }

  request.prompt = *prompt;
  request.schema = schema;
  request.mode = *mode;
  const auto repairs =
      args.contains("max_repair_attempts") ? json::as_u64(args["max_repair_attempts"]) : std::nullopt;
  // The cap has to come before the narrowing cast: 256 would become 0 in eight bits, but is first
  // cut to 5. A value that as_u64 does not accept, such as -1, gives the default 2, while 0 is
  // kept.
  request.max_repair_attempts =
      static_cast<std::uint8_t>(std::min(repairs.value_or(kDefaultObjectRepairs), kMaxObjectRepairs));
  // Compared as JSON values, so only the boolean true matches; the string "true" leaves the flag
  // off.
  out.include_raw_text = args.value("include_raw_text", json::Value()) == true;
  const auto timeout = args.contains("timeout_ms") ? json::as_u64(args["timeout_ms"]) : std::nullopt;
  // An absent or unusable value gives 120000, while a usable one is moved into the range: 0
  // becomes 1000 and 999999 becomes 600000.
  out.timeout_ms =
      std::clamp(timeout.value_or(kDefaultObjectTimeoutMs), kMinObjectTimeoutMs, kMaxObjectTimeoutMs);
  return out;
}

}  // namespace nyx::tools::builtin
