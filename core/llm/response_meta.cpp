/*
 * Converts the metadata of a call to JSON text, to a json::Value and back from one. The same eight
 * keys are spelled out in kFields and in each of the three methods, so a new field has to be added
 * in all four places.
 */
#include "core/llm/response_meta.hpp"

#include <string_view>

#include "base/json/record_reader.hpp"

namespace nyx::llm {
namespace {

constexpr std::string_view kFields[] = {"provider",       "request_model",   "request_url",    "response_id",
                                        "response_model", "response_object", "first_token_ms", "duration_ms"};

// Leaves the key out for an empty field instead of storing null, which keeps to_value in step with
// to_json.
template <class T>
void set_if(json::Value& v, const char* key, const std::optional<T>& field) {
  if (field) v[key] = *field;
}

}  // namespace

void LlmResponseMeta::to_json(json::Writer& w) const {
  // The order of these calls is the order of the keys in the text.
  w.begin_object()
      .optional_field("provider", provider)
      .optional_field("request_model", request_model)
      .optional_field("request_url", request_url)
      .optional_field("response_id", response_id)
      .optional_field("response_model", response_model)
      .optional_field("response_object", response_object)
      .optional_field("first_token_ms", first_token_ms)
      .optional_field("duration_ms", duration_ms)
      .end_object();
}

json::Value LlmResponseMeta::to_value() const {
  // Made an object up front, so that the result is {} and not null when no field is set.
  json::Value v = json::Value::object();
  set_if(v, "provider", provider);
  set_if(v, "request_model", request_model);
  set_if(v, "request_url", request_url);
  set_if(v, "response_id", response_id);
  set_if(v, "response_model", response_model);
  set_if(v, "response_object", response_object);
  set_if(v, "first_token_ms", first_token_ms);
  set_if(v, "duration_ms", duration_ms);
  return v;
}

LlmResponseMeta LlmResponseMeta::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct LlmResponseMeta", kFields);
  // Filled by position, so the order must match the members of LlmResponseMeta. The first six
  // share one type: a swapped pair would compile and mix up the fields silently.
  return LlmResponseMeta{
      r.optional<std::string>("provider"),         r.optional<std::string>("request_model"),
      r.optional<std::string>("request_url"),      r.optional<std::string>("response_id"),
      r.optional<std::string>("response_model"),   r.optional<std::string>("response_object"),
      r.optional<std::uint64_t>("first_token_ms"), r.optional<std::uint64_t>("duration_ms")};
}

}  // namespace nyx::llm
