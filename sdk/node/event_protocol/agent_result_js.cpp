/*
 * Copies a finished run's record into a plain JavaScript object, one property per field.
 */
#include "sdk/node/event_protocol/agent_result_js.hpp"

namespace nyx::node {

Napi::Object write_agent_result(Napi::Env env, const AgentResultRecord& r) {
  auto out = Napi::Object::New(env);
  // The counts are already 32 bits wide, so a JavaScript number holds each one exactly.
  auto count = [&](std::uint32_t n) { return Napi::Number::New(env, n); };
  // Properties are set unconditionally, so zero counts and empty texts still appear; the order of
  // these calls is the order in which the host enumerates the keys.
  out.Set("text", Napi::String::New(env, r.text));
  out.Set("toolCallsCount", count(r.tool_calls_count));
  out.Set("promptTokens", count(r.prompt_tokens));
  out.Set("completionTokens", count(r.completion_tokens));
  out.Set("totalTokens", count(r.total_tokens));
  out.Set("verificationStatus", Napi::String::New(env, r.verification_status));
  out.Set("pendingVerificationCount", count(r.pending_verification_count));
  out.Set("failedVerificationCount", count(r.failed_verification_count));
  out.Set("verificationReportCount", count(r.verification_report_count));
  out.Set("verificationSummaryJson", Napi::String::New(env, r.verification_summary_json));
  out.Set("verificationSummaryText", Napi::String::New(env, r.verification_summary_text));
  return out;
}

}  // namespace nyx::node
