/*
 * Owns the pairing of a runtime with its context and turns thrown JavaScript values into plain
 * text. While a script runs, QuickJS calls on_interrupt, which asks limit_reached whether to stop;
 * the first hit is latched in interrupted_, so later checks answer from that flag alone.
 * take_exception_text fetches the pending exception and hands its ownership to take_error_text,
 * which frees it.
 */
#include "core/tools/program/quickjs_engine.hpp"

#include "base/error.hpp"

namespace nyx::tools::program {

QuickJsEngine::QuickJsEngine(async::CancellationToken token, std::chrono::steady_clock::time_point deadline)
    : token_(std::move(token)), deadline_(deadline) {
  rt_ = JS_NewRuntime();
  if (rt_ == nullptr) throw Error("failed to create the QuickJS runtime");
  JS_SetInterruptHandler(rt_, &QuickJsEngine::on_interrupt, this);
  JS_SetMemoryLimit(rt_, kMemoryLimit);
  JS_SetMaxStackSize(rt_, kMaxStackSize);
  JS_SetCanBlock(rt_, false);
  ctx_ = JS_NewContext(rt_);
  // A destructor does not run for an object whose constructor throws, so the runtime must be freed
  // here.
  if (ctx_ == nullptr) {
    JS_FreeRuntime(rt_);
    throw Error("failed to create the QuickJS context");
  }
}

QuickJsEngine::~QuickJsEngine() {
  // The context belongs to the runtime, so it has to go first.
  JS_FreeContext(ctx_);
  JS_FreeRuntime(rt_);
}

bool QuickJsEngine::limit_reached() {
  if (interrupted()) return true;
  if (token_.is_cancelled() || std::chrono::steady_clock::now() >= deadline_) {
    interrupted_.store(true, std::memory_order_relaxed);
    return true;
  }
  return false;
}

int QuickJsEngine::on_interrupt(JSRuntime*, void* opaque) {
  return static_cast<QuickJsEngine*>(opaque)->limit_reached() ? 1 : 0;
}

std::string QuickJsEngine::take_error_text(JSValue value) const {
  std::string text;
  if (const char* s = JS_ToCString(ctx_, value)) {
    text = s;
    JS_FreeCString(ctx_, s);
  } else {
    // Converting failed too (out of memory): drop that second exception.
    JS_FreeValue(ctx_, JS_GetException(ctx_));
    text = "unknown error";
  }
  if (JS_IsError(ctx_, value)) {
    // Reading a property can run a script's getter, which may throw; the last branch clears that
    // exception so it does not stay pending.
    JSValue stack = JS_GetPropertyStr(ctx_, value, "stack");
    if (JS_IsString(stack)) {
      if (const char* s = JS_ToCString(ctx_, stack)) {
        std::string trace = s;
        JS_FreeCString(ctx_, s);
        while (!trace.empty() && trace.back() == '\n') trace.pop_back();
        if (!trace.empty()) text += "\n" + trace;
      }
    } else if (JS_IsException(stack)) {
      JS_FreeValue(ctx_, JS_GetException(ctx_));
    }
    JS_FreeValue(ctx_, stack);
  }
  JS_FreeValue(ctx_, value);
  return text;
}

std::string QuickJsEngine::take_exception_text() const { return take_error_text(JS_GetException(ctx_)); }

}  // namespace nyx::tools::program
