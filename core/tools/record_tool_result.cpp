#include "core/tools/record_tool_result.hpp"

#include <atomic>
#include <shared_mutex>

namespace nyx::tools {
namespace {

using Observer = std::function<void(const ToolResultRecord&)>;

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

void record_tool_result(std::int32_t exit_code, std::chrono::nanoseconds duration) {
  // Without an observer there is no span to record on: stay cheap.
  if (!g_installed.load(std::memory_order_acquire)) return;
  std::shared_lock lock(observer_mutex());
  const auto& observer = observer_slot();
  if (!observer) return;
  const auto ns = duration.count() > 0 ? static_cast<std::uint64_t>(duration.count()) : 0;
  observer(ToolResultRecord{exit_code, exit_code == 0, ns / 1'000'000});
}

void set_tool_result_observer(std::function<void(const ToolResultRecord&)> observer) {
  std::unique_lock lock(observer_mutex());
  g_installed.store(static_cast<bool>(observer), std::memory_order_release);
  observer_slot() = std::move(observer);
}

ScopedToolResultCapture::ScopedToolResultCapture() : shared_(std::make_shared<Shared>()) {
  set_tool_result_observer([shared = shared_](const ToolResultRecord& r) {
    std::lock_guard lock(shared->mu);
    shared->records.push_back(r);
  });
}

ScopedToolResultCapture::~ScopedToolResultCapture() { set_tool_result_observer(nullptr); }

std::vector<ToolResultRecord> ScopedToolResultCapture::records() const {
  std::lock_guard lock(shared_->mu);
  return shared_->records;
}

}  // namespace nyx::tools
