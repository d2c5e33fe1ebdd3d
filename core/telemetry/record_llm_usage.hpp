#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/telemetry/scoped_record_capture.hpp"

namespace nyx::telemetry {

// The token usage of one successful model answer, as the fields
// "nyx.llm.prompt_tokens", "nyx.llm.completion_tokens",
// "nyx.llm.total_tokens" and "nyx.llm.stop_reason" would carry it.
struct LlmUsageRecord {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t total_tokens = 0;
  std::optional<std::string> stop_reason;

  friend bool operator==(const LlmUsageRecord&, const LlmUsageRecord&) = default;
};

// Records the usage on the fields the current log span declared (signed
// 64-bit counts; the stop reason only when there is one) and hands it to the
// observer, which stands in for a span across threads (below). The runtime
// opens no spans of its own, so without either this does nothing. The
// model clients call it once per successful answer, before returning it or
// sending it as Done. Never fails.
void record_llm_usage(std::uint64_t prompt_tokens, std::uint64_t completion_tokens,
                      std::uint64_t total_tokens, std::optional<std::string_view> stop_reason);

// Replaces the process-wide observer that receives every record (an empty
// function removes it). It is called on the recording thread and must not
// throw; it must not install or remove an observer itself.
void set_llm_usage_observer(std::function<void(const LlmUsageRecord&)> observer);

// Keeps every record made while alive, for tests; removes the observer after.
using ScopedLlmUsageCapture = ScopedRecordCapture<LlmUsageRecord, &set_llm_usage_observer>;

}  // namespace nyx::telemetry
