/*
 * Writes and reads the model selection as JSON; the reader accepts an api_key that the writer
 * leaves out, so saving and loading again drops it.
 */
#include "core/store/llm_config_data.hpp"

#include "base/json/record_reader.hpp"

namespace nyx::store {
namespace {
constexpr std::string_view kLlmConfigDataFields[] = {"provider", "model", "api_key", "base_url"};
}

void LlmConfigData::to_json(json::Writer& w) const {
  w.begin_object().field("provider", provider).field("model", model).field("base_url", base_url).end_object();
}

LlmConfigData LlmConfigData::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct LlmConfigData", kLlmConfigDataFields, json::Form::object_or_sequence);
  LlmConfigData c;
  // provider and model have to be present, while the other two may be missing and then stay
  // nullopt.
  c.provider = r.required<std::string>("provider");
  c.model = r.required<std::string>("model");
  c.api_key = r.optional<std::string>("api_key");
  c.base_url = r.optional<std::string>("base_url");
  return c;
}

}  // namespace nyx::store
