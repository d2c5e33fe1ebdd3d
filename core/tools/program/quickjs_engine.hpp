#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include <quickjs.h>

#include "async/cancellation_token.hpp"

namespace nyx::tools::program {

// One QuickJS runtime with one full context, for one run on one thread. The
// memory and stack limits are always set, the engine's std/os library and
// module loader never exist, and Atomics.wait may not block. The interrupt
// handler stops running code once the token is cancelled or the deadline
// has passed, and remembers that it did, so a time-out is told apart from a
// script's own error that merely says "interrupted".
class QuickJsEngine {
 public:
  static constexpr std::size_t kMemoryLimit = 64 * 1024 * 1024;
  static constexpr std::size_t kMaxStackSize = 512 * 1024;

  // Throws nyx::Error when the engine cannot be created.
  QuickJsEngine(async::CancellationToken token, std::chrono::steady_clock::time_point deadline);
  ~QuickJsEngine();
  QuickJsEngine(const QuickJsEngine&) = delete;
  QuickJsEngine& operator=(const QuickJsEngine&) = delete;

  JSRuntime* runtime() const { return rt_; }
  JSContext* context() const { return ctx_; }

  // True when the token or the deadline has stopped running code, or would now.
  bool limit_reached();
  bool interrupted() const { return interrupted_.load(std::memory_order_relaxed); }

  // The text of a thrown value: its string form, and an error's stack when
  // it has one. Consumes `value`.
  std::string take_error_text(JSValue value) const;
  // The pending exception's text.
  std::string take_exception_text() const;

 private:
  static int on_interrupt(JSRuntime* rt, void* opaque);

  async::CancellationToken token_;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> interrupted_{false};
  JSRuntime* rt_ = nullptr;
  JSContext* ctx_ = nullptr;
};

}  // namespace nyx::tools::program
