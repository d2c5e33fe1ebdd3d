#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "async/clock.hpp"
#include "async/mpsc.hpp"
#include "base/json/value.hpp"
#include "core/llm/structured/mode.hpp"
#include "core/tools/tool_stream_event.hpp"

namespace nyx::tools::builtin {

// Objects larger than this, as compact JSON, are streamed as their size.
inline constexpr std::size_t kMaxStreamedObjectBytes = 65536;
inline constexpr auto kPartialObjectInterval = std::chrono::milliseconds(100);

// The messages of one generate_object call on its tool stream: partial
// objects at most one per interval (the first at once), and a closing
// message after success. Every message is offered without waiting: a full
// or closed channel drops it, so a slow reader never slows the generation.
class ObjectStream {
 public:
  ObjectStream(async::mpsc::Sender<ToolStreamEvent> tx, std::shared_ptr<async::Clock> clock)
      : tx_(std::move(tx)), clock_(std::move(clock)) {}

  void partial(const json::Value& object);
  // Ignores the interval.
  void closing(const json::Value& object, llm::structured::StructuredMode mode_used,
               std::uint8_t repair_rounds);

 private:
  void offer(json::Value message);

  async::mpsc::Sender<ToolStreamEvent> tx_;
  std::shared_ptr<async::Clock> clock_;
  std::mutex mu_;
  std::optional<async::Clock::TimePoint> last_sent_;
};

}  // namespace nyx::tools::builtin
