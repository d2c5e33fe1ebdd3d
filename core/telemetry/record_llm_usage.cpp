#include "core/telemetry/record_llm_usage.hpp"

#include <atomic>
#include <memory>
#include <shared_mutex>

namespace nyx::telemetry {
namespace {

using Observer = std::function<void(const LlmUsageRecord&)>;

std::atomic<bool> g_installed{false};

std::shared_mutex& observer_mutex() {
  static std::shared_mutex mu;
  return mu;
}

Observer& observer_slot() {
  static Observer observer;
  return observer;
}

}  // namespace

void record_llm_usage(std::uint64_t prompt_tokens, std::uint64_t completion_tokens,
                      std::uint64_t total_tokens, std::optional<std::string_view> stop_reason) {
  // Without an observer there is no span to record on: stay cheap.
  if (!g_installed.load(std::memory_order_acquire)) return;
  std::shared_lock lock(observer_mutex());
  const auto& observer = observer_slot();
  if (!observer) return;
  LlmUsageRecord record{prompt_tokens, completion_tokens, total_tokens, std::nullopt};
  if (stop_reason) record.stop_reason.emplace(*stop_reason);
  observer(record);
}

void set_llm_usage_observer(std::function<void(const LlmUsageRecord&)> observer) {
  std::unique_lock lock(observer_mutex());
  g_installed.store(static_cast<bool>(observer), std::memory_order_release);
  observer_slot() = std::move(observer);
}

ScopedLlmUsageCapture::ScopedLlmUsageCapture() : shared_(std::make_shared<Shared>()) {
  set_llm_usage_observer([shared = shared_](const LlmUsageRecord& r) {
    std::lock_guard lock(shared->mu);
    shared->records.push_back(r);
  });
}

ScopedLlmUsageCapture::~ScopedLlmUsageCapture() { set_llm_usage_observer(nullptr); }

std::vector<LlmUsageRecord> ScopedLlmUsageCapture::records() const {
  std::lock_guard lock(shared_->mu);
  return shared_->records;
}

}  // namespace nyx::telemetry
