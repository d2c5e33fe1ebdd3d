/*
 * Converts conversation messages between JavaScript values and the core's llm::Message, passing
 * through MessageObject in both directions. Reading descends from history to message to block and
 * hands one budget down by reference, so the whole input draws on a single allowance. Writing
 * first turns the core message into its object form, then builds fresh JavaScript objects from it.
 */
#include "sdk/node/event_protocol/message_object_js.hpp"

#include <optional>
#include <string>
#include <utility>

#include "sdk/node/arguments.hpp"
#include "sdk/node/js_to_json.hpp"
#include "sdk/node/json_to_js.hpp"

namespace nyx::node {

namespace {

// Tests presence, not content: an empty string that is present is still written, while an absent
// one leaves the key off the object.
void set_block_string(Napi::Object& out, const char* key, const std::optional<std::string>& v) {
  if (v) out.Set(key, Napi::String::New(out.Env(), *v));
}

}  // namespace

ContentBlockObject read_content_block_object(const Napi::Value& v, JsValueBudget& budget) {
  // Taken before the value is looked at, so a block counts even when reading it then fails.
  budget.take();
  FieldReader r(read_object(v), "ContentBlockObject");
  ContentBlockObject out;
  out.type = r.required("type", read_string);
  out.text = r.optional("text", read_string);
  out.id = r.optional("id", read_string);
  out.name = r.optional("name", read_string);
  // The input may be a nested JSON value of its own, so its conversion draws on the caller's
  // budget instead of starting another.
  out.input = r.optional("input", [&](const Napi::Value& input) { return js_to_json_within(input, budget); });
  out.tool_use_id = r.optional("toolUseId", read_string);
  out.result_content = r.optional("resultContent", read_string);
  out.is_error = r.optional("isError", read_bool);
  return out;
}

llm::Message read_message_object(const Napi::Value& v, JsValueBudget& budget) {
  budget.take();
  FieldReader r(read_object(v), "MessageObject");
  MessageObject out;
  out.role = r.required("role", read_string);
  out.content = r.required("content", [&](const Napi::Value& c) {
    return read_array(c, [&](const Napi::Value& block) { return read_content_block_object(block, budget); });
  });
  return message_object_to_core(std::move(out));
}

llm::Message read_message_object(const Napi::Value& v) {
  JsValueBudget budget{std::string(kInvalidArg)};
  return read_message_object(v, budget);
}

std::vector<llm::Message> read_history(const Napi::Value& v) {
  // Declared outside the per-element callback so that messages share it. Three messages of two
  // blocks each take 3 + 6 = 9 here, plus whatever their input values take.
  JsValueBudget budget{std::string(kInvalidArg)};
  return read_array(v, [&](const Napi::Value& message) { return read_message_object(message, budget); });
}

Napi::Object write_content_block_object(Napi::Env env, const ContentBlockObject& b) {
  auto out = Napi::Object::New(env);
  out.Set("type", Napi::String::New(env, b.type));
  set_block_string(out, "text", b.text);
  set_block_string(out, "id", b.id);
  set_block_string(out, "name", b.name);
  if (b.input) out.Set("input", json_to_js(env, *b.input));
  set_block_string(out, "toolUseId", b.tool_use_id);
  set_block_string(out, "resultContent", b.result_content);
  // The condition asks whether the optional holds a value, so an explicit false is written as
  // false and not dropped.
  if (b.is_error) out.Set("isError", Napi::Boolean::New(env, *b.is_error));
  return out;
}

Napi::Object write_message_object(Napi::Env env, const llm::Message& message) {
  MessageObject object = core_message_to_object(message);
  auto out = Napi::Object::New(env);
  out.Set("role", Napi::String::New(env, object.role));
  auto content = Napi::Array::New(env, object.content.size());
  for (std::uint32_t i = 0; i < object.content.size(); ++i)
    content.Set(i, write_content_block_object(env, object.content[i]));
  out.Set("content", content);
  return out;
}

}  // namespace nyx::node
