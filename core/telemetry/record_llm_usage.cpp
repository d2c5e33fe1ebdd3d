/*
 * Reports the token usage of a model answer to two receivers: the log span current on the calling
 * thread, if there is one, and a process-wide observer.
 */
#include "core/telemetry/record_llm_usage.hpp"

#include "base/log_span.hpp"
#include "core/telemetry/record_observer.hpp"

namespace nyx::telemetry {
namespace {

// A function-local static is built on first use, so recording works even during the start-up of
// other static objects.
RecordObserver<LlmUsageRecord>& usage_observer() {
  static RecordObserver<LlmUsageRecord> observer;
  return observer;
}

}  // namespace

void record_llm_usage(std::uint64_t prompt_tokens, std::uint64_t completion_tokens,
                      std::uint64_t total_tokens, std::optional<std::string_view> stop_reason) {
  if (log::Span* span = log::current_span()) {
    // Span fields hold signed counts; a value above the signed 64-bit maximum would turn negative
    // here.
    span->record("nyx.llm.prompt_tokens", static_cast<std::int64_t>(prompt_tokens));
    span->record("nyx.llm.completion_tokens", static_cast<std::int64_t>(completion_tokens));
    span->record("nyx.llm.total_tokens", static_cast<std::int64_t>(total_tokens));
    if (stop_reason) span->record("nyx.llm.stop_reason", std::string(*stop_reason));
  }
  usage_observer().notify([&] {
    LlmUsageRecord record{prompt_tokens, completion_tokens, total_tokens, std::nullopt};
    // Copies the text, so the record does not depend on the caller's string_view.
    if (stop_reason) record.stop_reason.emplace(*stop_reason);
    return record;
  });
}

void set_llm_usage_observer(std::function<void(const LlmUsageRecord&)> observer) {
  usage_observer().set(std::move(observer));
}

}  // namespace nyx::telemetry
