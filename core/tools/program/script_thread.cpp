/*
 * Evaluates one script in a new QuickJS engine on the calling thread and blocks until its promise
 * settles, an error ends it or a limit is reached. Control passes from the bridge and the prelude
 * to the script, whose result is given two native callbacks that write into one Settlement. The
 * run then alternates between draining the engine's jobs and sleeping on the mailbox, where posted
 * work wakes it. Once settled, the value is taken out and its JSON text is read into the outcome.
 */
#include "core/tools/program/script_thread.hpp"

#include <fmt/format.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "async/clock.hpp"
#include "base/error.hpp"
#include "core/tools/program/compiled_prelude.hpp"
#include "core/tools/program/host_bridge.hpp"
#include "core/tools/program/quickjs_engine.hpp"
#include "core/tools/program/script_result.hpp"

namespace nyx::tools::program {

namespace {

// Where the promise of run's JSON text ended up; the runtime's opaque.
struct Settlement {
  bool settled = false;
  bool fulfilled = false;
  JSValue value = JS_UNDEFINED;
};

// Serves both outcomes: magic 0 means fulfilled, anything else rejected. The first call wins and
// later ones change nothing. The argument is only borrowed from the engine, so it is duplicated to
// outlive the callback.
JSValue on_settled(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int magic, JSValue*) {
  auto* settlement = static_cast<Settlement*>(JS_GetRuntimeOpaque(JS_GetRuntime(ctx)));
  if (!settlement->settled) {
    settlement->settled = true;
    settlement->fulfilled = magic == 0;
    settlement->value = JS_DupValue(ctx, argc > 0 ? argv[0] : JS_UNDEFINED);
  }
  return JS_UNDEFINED;
}

// Promise.prototype.then as the engine made it, taken before the script
// runs, so a script that replaces it cannot keep the run from seeing its end.
JSValue intrinsic_then(JSContext* ctx) {
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue promise = JS_GetPropertyStr(ctx, global, "Promise");
  JSValue proto = JS_GetPropertyStr(ctx, promise, "prototype");
  JSValue then = JS_GetPropertyStr(ctx, proto, "then");
  JS_FreeValue(ctx, proto);
  JS_FreeValue(ctx, promise);
  JS_FreeValue(ctx, global);
  return then;
}

// Words the error for a result that is not a string. Whatever no test matches comes out as
// "object"; the caller has already ruled strings out.
const char* type_name(JSContext* ctx, JSValueConst value) {
  if (JS_IsUndefined(value)) return "undefined";
  if (JS_IsNull(value)) return "null";
  if (JS_IsBool(value)) return "boolean";
  if (JS_IsNumber(value)) return "number";
  if (JS_IsFunction(ctx, value)) return "function";
  if (JS_IsSymbol(value)) return "symbol";
  return "object";
}

class ScriptRun {
 public:
  // The initialisers lean on the member order: the bridge needs the engine's context, and the
  // guard and the cancel callback need the mailbox. That callback posts an empty handler, just
  // enough for run_one to return so the loop checks the limit again.
  ScriptRun(std::shared_ptr<ScriptVmState> state, async::CancellationToken token,
            std::chrono::steady_clock::time_point deadline, std::shared_ptr<boost::asio::io_context> mailbox)
      : engine_(token, deadline),
        mailbox_(std::move(mailbox)),
        bridge_(engine_.context(), std::move(state), mailbox_),
        work_(mailbox_->get_executor()),
        deadline_(deadline),
        wake_on_cancel_(token.on_cancel([mailbox = mailbox_] { boost::asio::post(*mailbox, [] {}); })) {
    // The callbacks reach the settlement through this address, so the object has to stay where it
    // is while the engine can run jobs.
    JS_SetRuntimeOpaque(engine_.runtime(), &settlement_);
    then_ = intrinsic_then(engine_.context());
  }

  // The body runs before any member is destroyed, so both values are released while their context
  // still exists.
  ~ScriptRun() {
    JSContext* ctx = engine_.context();
    JS_FreeValue(ctx, settlement_.value);
    JS_FreeValue(ctx, then_);
  }

  // `program` is the script alone, led by the prelude's lines.
  ScriptOutcome run(const json::Value& inputs, const std::string& program) {
    JSContext* ctx = engine_.context();
    bridge_.install();
    if (!run_compiled_prelude(ctx, inputs)) {
      return fail(fmt::format("failed to evaluate program script: {}", engine_.take_exception_text()));
    }
    // QuickJS wants a zero byte after the source, which std::string::data() provides. A global
    // eval yields the value of the last expression, here expected to be a promise.
    JSValue result = JS_Eval(ctx, program.data(), program.size(), "<program>", JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(result)) {
      return fail(fmt::format("failed to evaluate program script: {}", engine_.take_exception_text()));
    }
    JSValue callbacks[2] = {JS_NewCFunctionData(ctx, on_settled, 1, 0, 0, nullptr),
                            JS_NewCFunctionData(ctx, on_settled, 1, 1, 0, nullptr)};
    // JS_Call borrows its arguments, so the callbacks and the result are still freed here. A
    // result that is no promise makes `then` throw, which the exception check below turns into a
    // failure.
    JSValue chained = JS_Call(ctx, then_, result, 2, callbacks);
    JS_FreeValue(ctx, callbacks[0]);
    JS_FreeValue(ctx, callbacks[1]);
    JS_FreeValue(ctx, result);
    if (JS_IsException(chained)) return fail(engine_.take_exception_text());
    JS_FreeValue(ctx, chained);

    for (;;) {
      JSContext* job_ctx = nullptr;
      int ran = 0;
      // A positive return means a job ran, zero that none is left, a negative one that a job
      // threw.
      while ((ran = JS_ExecutePendingJob(engine_.runtime(), &job_ctx)) > 0) {
      }
      if (ran < 0) return fail(engine_.take_exception_text());
      // Tested before the limit, so a run that settled in the last jobs keeps its result even if
      // the deadline has passed meanwhile.
      if (settlement_.settled) break;
      if (engine_.limit_reached()) return fail("interrupted");
      // Only posted work and no timer: the mailbox waits without a reactor.
      if (deadline_ == std::chrono::steady_clock::time_point::max()) {
        mailbox_->run_one();
      } else {
        // Returns after one handler or at the deadline; either way the loop goes round and finds
        // out which.
        mailbox_->run_one_until(deadline_);
      }
    }

    JSValue value = settlement_.value;
    // Ownership moves to the local; without the reset the destructor would free the value a second
    // time.
    settlement_.value = JS_UNDEFINED;
    if (!settlement_.fulfilled) return fail(engine_.take_error_text(value));
    if (!JS_IsString(value)) {
      std::string message =
          fmt::format("run gave no JSON text: JSON.stringify returned {}", type_name(ctx, value));
      JS_FreeValue(ctx, value);
      return fail(std::move(message));
    }
    const char* text = JS_ToCString(ctx, value);
    std::string json_text = text ? text : "";
    if (text) JS_FreeCString(ctx, text);
    JS_FreeValue(ctx, value);
    try {
      return read_script_result(json_text);
    } catch (const Error& e) {
      return ScriptFailure{e.what(), false};
    }
  }

 private:
  // Asks the engine whether it was interrupted, so the flag does not depend on the message.
  ScriptOutcome fail(std::string message) { return ScriptFailure{std::move(message), engine_.interrupted()}; }

  QuickJsEngine engine_;
  std::shared_ptr<boost::asio::io_context> mailbox_;
  HostBridge bridge_;  // after the engine: its promises go before the context
  // Keeps run_one blocking while nothing is posted; without it the context would run out of work
  // and stop, and the wait would become a busy loop.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::chrono::steady_clock::time_point deadline_;
  async::CancellationToken::Registration wake_on_cancel_;
  Settlement settlement_;
  JSValue then_ = JS_UNDEFINED;
};

}  // namespace

ScriptOutcome run_embedded_script(std::string wrapped_source, json::Value inputs,
                                  std::shared_ptr<ScriptVmState> state, async::CancellationToken run_token,
                                  std::uint64_t timeout_ms) {
  std::shared_ptr<boost::asio::io_context> mailbox;
  try {
    // The hint of 1 says that one thread runs the handlers; other threads may still post.
    mailbox = std::make_shared<boost::asio::io_context>(1);
  } catch (const std::exception& e) {
    return ScriptFailure{fmt::format("failed to create program VM runtime: {}", e.what())};
  }
  // Taken before the engine is built, so its set-up and the prelude also use up the timeout.
  const auto deadline = async::Clock::real()->deadline_after(async::saturating_duration(timeout_ms));
  std::string program(script_line_offset(), '\n');
  program += wrapped_source;
  try {
    ScriptRun run(std::move(state), std::move(run_token), deadline, std::move(mailbox));
    return run.run(inputs, program);
  } catch (const Error& e) {
    return ScriptFailure{e.what()};
  }
}

}  // namespace nyx::tools::program
