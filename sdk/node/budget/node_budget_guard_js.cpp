/*
 * Turns budget checks made on runtime workers into calls of host JavaScript functions, and the
 * answers back into allow, soft or deny decisions. A check builds a JSON argument, posts it
 * through its handle and suspends in budget_call_decision; budget_reply_of parses the outcome on
 * the JavaScript thread, and the finished decision travels back to the waiting coroutine. A handle
 * that was not given allows, while a failed call, a malformed answer, a refused post or a time-out
 * each denies under its own resource name. The report after a model call is posted the same way
 * but awaits nothing.
 */
#include "sdk/node/budget/node_budget_guard_js.hpp"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <utility>

#include "sdk/node/arguments.hpp"
#include "sdk/node/callbacks/callback_call_js.hpp"
#include "sdk/node/js_error.hpp"

namespace nyx::node {

namespace {

budget::BudgetDecision budget_deny(std::string resource, std::string reason) {
  return budget::BudgetDecision{budget::BudgetDecision::Deny{std::move(resource), std::move(reason)}};
}

// Runs on the JavaScript thread as the reply half of the request. Failures are turned into denials
// here because a throw would leave run() before the reply is delivered, and the waiter would then
// see a disconnected call without the reason.
budget::BudgetDecision budget_reply_of(Napi::Env env, CallbackOutcome outcome) {
  if (auto* failure = std::get_if<CallbackFailure>(&outcome)) {
    return budget_deny("budget_guard_callback",
                       fmt::format("budget guard callback failed: {}", failure->text));
  }
  try {
    return parse_js_budget_decision(env, std::get<Napi::Value>(outcome));
  } catch (...) {
    // A JavaScript exception left pending would make later Node-API calls in this environment
    // fail. The C++ exception stays current, so it can still be put into words below.
    clear_pending_exception(env);
    return budget_deny("budget_guard_error", fmt::format("invalid budget guard return: {}",
                                                         failure_display(std::current_exception())));
  }
}

// NaN and both infinities throw, and budget_reply_of makes that a deny: a consumed of Infinity
// ends as "budget decision 'consumed' must be finite". Zero and negative numbers pass.
double budget_finite(const Napi::Object& object, const char* field) {
  const double n = read_number(object.Get(field));
  if (!std::isfinite(n)) {
    throw JsException(std::string(kGenericFailure),
                      fmt::format("budget decision '{}' must be finite", field));
  }
  return n;
}

// Free of `this`: the guard may be replaced while a check waits.
boost::asio::awaitable<budget::BudgetDecision> budget_call_decision(std::shared_ptr<CallbackHandle> handle,
                                                                    json::Value argument,
                                                                    std::uint64_t timeout_ms) {
  // Parsing belongs to the request, so it happens where Napi values may be touched; only the plain
  // decision crosses back to the worker.
  CallbackRequest<budget::BudgetDecision> request{json_callback_arguments(std::move(argument)),
                                                  budget_reply_of};
  auto answer = co_await call_and_await(std::move(handle), std::move(request), timeout_ms);
  if (auto* decision = std::get_if<budget::BudgetDecision>(&answer)) co_return std::move(*decision);
  if (auto* refused = std::get_if<NotQueued>(&answer)) {
    co_return budget_deny("budget_guard_unavailable",
                          fmt::format("budget guard callback could not be queued: {}", refused->status));
  }
  // Both kinds of ReplyMiss end here, so a call abandoned at teardown is denied too. A timeout_ms
  // of 0 also does: the call is posted and then given up at once, so the host function may still
  // run, but its answer is dropped.
  co_return budget_deny("budget_guard_timeout",
                        fmt::format("budget guard did not respond within {}ms", timeout_ms));
}

}  // namespace

// A guard function that simply returns nothing allows. Strings, numbers, booleans and functions
// throw, as does an object whose decision is none of the three known words.
budget::BudgetDecision parse_js_budget_decision(Napi::Env, Napi::Value value) {
  if (value.IsUndefined() || value.IsNull()) return budget::BudgetDecision{};
  if (value.Type() != napi_object) {
    throw JsException(std::string(kGenericFailure),
                      "budget guard must return null, undefined, or a decision object");
  }
  auto object = value.As<Napi::Object>();
  const std::string decision = read_string(object.Get("decision"));
  if (decision == "deny") {
    std::string resource = read_string(object.Get("resource"));
    std::string reason = read_string(object.Get("reason"));
    return budget_deny(std::move(resource), std::move(reason));
  }
  // The numbers are passed on as given: consumed 120 with limit 100 is still a soft decision,
  // since the two are not compared here.
  if (decision == "soft") {
    budget::BudgetDecision::Soft soft;
    soft.resource = read_string(object.Get("resource"));
    soft.consumed = budget_finite(object, "consumed");
    soft.limit = budget_finite(object, "limit");
    if (object.Has("message")) soft.message = read_string(object.Get("message"));
    return budget::BudgetDecision{std::move(soft)};
  }
  if (decision == "allow") return budget::BudgetDecision{};
  throw JsException(std::string(kGenericFailure), fmt::format("unknown budget decision '{}'", decision));
}

boost::asio::awaitable<budget::BudgetDecision> NodeBudgetGuard::check_before_llm(
    std::string session_id, std::uint64_t estimated_prompt_tokens) {
  // The default decision is the same one that "allow" parses to; nothing is posted and the
  // coroutine does not suspend.
  if (!handles_.check_before_llm) co_return budget::BudgetDecision{};
  json::Value argument = {{"estimatedTokens", estimated_prompt_tokens}, {"sessionId", std::move(session_id)}};
  co_return co_await budget_call_decision(handles_.check_before_llm, std::move(argument), timeout_ms_);
}

boost::asio::awaitable<budget::BudgetDecision> NodeBudgetGuard::check_before_tool(std::string session_id,
                                                                                  std::string tool_name) {
  if (!handles_.check_before_tool) co_return budget::BudgetDecision{};
  json::Value argument = {{"sessionId", std::move(session_id)}, {"toolName", std::move(tool_name)}};
  co_return co_await budget_call_decision(handles_.check_before_tool, std::move(argument), timeout_ms_);
}

boost::asio::awaitable<void> NodeBudgetGuard::record_after_llm(std::string session_id,
                                                               llm::LlmResponse response) {
  if (!handles_.record_after_llm) co_return;
  const auto& u = response.usage;
  // An absent cache count is sent as null, with its key kept, so the host can tell "not reported"
  // from a reported 0.
  json::Value usage = {
      {"cacheReadTokens", u.cache_read_tokens ? json::Value(*u.cache_read_tokens) : json::Value()},
      {"cacheWriteTokens", u.cache_write_tokens ? json::Value(*u.cache_write_tokens) : json::Value()},
      {"completionTokens", u.completion_tokens},
      {"promptTokens", u.prompt_tokens},
      {"totalTokens", u.total_tokens}};
  json::Value argument = {{"sessionId", std::move(session_id)}, {"usage", std::move(usage)}};
  // Returns once the call is posted or refused, so a slow or throwing host function neither delays
  // nor fails the caller.
  post_and_forget(*handles_.record_after_llm, json_callback_arguments(std::move(argument)));
  co_return;
}

}  // namespace nyx::node
