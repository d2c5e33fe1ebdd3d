#include "sdk/node/module_functions.hpp"

#include <string>

#include "base/json/parser.hpp"
#include "core/events/event_types_v1.hpp"
#include "core/verification/summary.hpp"
#include "core/verification/summary_text.hpp"
#include "sdk/node/js_error.hpp"
#include "sdk/node/js_to_json.hpp"
#include "sdk/node/sync_call.hpp"

namespace nyx::node {

namespace {

Napi::Value agent_event_types_v1(const Napi::CallbackInfo& info) {
  return sync_call(info.Env(), [&] {
    const auto& names = events::kAgentEventTypesV1;
    // The array is new for each call, so a script that changes its copy does not affect what later
    // callers see.
    auto out = Napi::Array::New(info.Env(), names.size());
    for (std::uint32_t i = 0; i < names.size(); ++i) {
      out.Set(i, Napi::String::New(info.Env(), names[i].data(), names[i].size()));
    }
    return Napi::Value(out);
  });
}

Napi::Value event_envelope_v1_version(const Napi::CallbackInfo& info) {
  return sync_call(info.Env(), [&] {
    return Napi::Value(Napi::Number::New(info.Env(), events::kEventEnvelopeV1Version));
  });
}

// Accepts a summary either as JSON text, which is parsed first, or as an already structured value.
// Parse errors and shape errors share one handler, so the text "{" and an object that from_json
// rejects both fail with the same prefix and status.
verification::VerificationSummary read_summary(const json::Value& value) {
  try {
    if (value.is_string()) {
      return verification::VerificationSummary::from_json(
          json::parse(value.get<std::string>(), json::kRecordParse));
    }
    return verification::VerificationSummary::from_json(value);
  } catch (const std::exception& e) {
    throw JsException(std::string(kGenericFailure), std::string("Invalid verification summary: ") + e.what());
  }
}

Napi::Value format_verification_summary(const Napi::CallbackInfo& info) {
  return sync_call(info.Env(), [&] {
    // A missing argument reads as undefined, which js_to_json refuses as "InvalidArg". That
    // happens before read_summary, so the error comes without the summary prefix.
    json::Value value = js_to_json(info[0]);
    auto text = verification::format_verification_summary(read_summary(value));
    return Napi::Value(Napi::String::New(info.Env(), text));
  });
}

Napi::Value builtin_skills(const Napi::CallbackInfo& info) {
  // No skill is built in.
  return sync_call(info.Env(), [&] { return Napi::Value(Napi::Array::New(info.Env())); });
}

}  // namespace

void register_module_functions(Napi::Env env, Napi::Object exports) {
  // The last argument becomes the function's own name property; keeping it equal to the export key
  // makes stack traces match what scripts call.
  exports.Set("agentEventTypesV1", Napi::Function::New(env, agent_event_types_v1, "agentEventTypesV1"));
  exports.Set("eventEnvelopeV1Version",
              Napi::Function::New(env, event_envelope_v1_version, "eventEnvelopeV1Version"));
  exports.Set("formatVerificationSummary",
              Napi::Function::New(env, format_verification_summary, "formatVerificationSummary"));
  exports.Set("builtinSkills", Napi::Function::New(env, builtin_skills, "builtinSkills"));

  // A plain object that maps names to numbers, with no reverse entries: BrowserBackend.Lightpanda
  // is 1, but BrowserBackend[1] is undefined. Scripts may store or pass on the numbers, so
  // changing one alters what existing scripts mean.
  auto browser_backend = Napi::Object::New(env);
  browser_backend.Set("Chrome", Napi::Number::New(env, 0));
  browser_backend.Set("Lightpanda", Napi::Number::New(env, 1));
  exports.Set("BrowserBackend", browser_backend);
}

}  // namespace nyx::node
