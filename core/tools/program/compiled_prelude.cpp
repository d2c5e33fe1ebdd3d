/*
 * Prepares a script context by loading the prelude as bytecode. The first use compiles both halves
 * in a temporary engine and keeps the bytes for the process; each run then evaluates the head,
 * defines the inputs and evaluates the tail in the caller's context. Bytes are kept, not function
 * values, because a QuickJS value belongs to the runtime that made it.
 */
#include "core/tools/program/compiled_prelude.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "async/cancellation_token.hpp"
#include "base/error.hpp"
#include "base/json/writer.hpp"
#include "core/tools/program/quickjs_engine.hpp"
#include "core/tools/program/script_prelude.hpp"

namespace nyx::tools::program {

namespace {

using Bytecode = std::vector<std::uint8_t>;

struct PreludeBytecode {
  Bytecode head;
  Bytecode tail;
};

// Compiled in an engine of its own, which goes once the bytecode is written.
PreludeBytecode compile_prelude() {
  const QuickJsEngine engine(async::CancellationToken(), std::chrono::steady_clock::time_point::max());
  JSContext* ctx = engine.context();
  const auto compile = [ctx](std::string_view code) {
    const std::string text(code);  // the parser reads up to a terminating NUL
    JSValue fn =
        JS_Eval(ctx, text.data(), text.size(), "<program>", JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_COMPILE_ONLY);
    Bytecode out;
    if (!JS_IsException(fn)) {
      std::size_t size = 0;
      if (std::uint8_t* data = JS_WriteObject(ctx, &size, fn, JS_WRITE_OBJ_BYTECODE)) {
        out.assign(data, data + size);
        js_free(ctx, data);
      }
    }
    JS_FreeValue(ctx, fn);
    return out;
  };
  PreludeBytecode bytecode{compile(script_prelude_head()), compile(script_prelude_tail())};
  // A failed compile leaves its exception pending in this context; it is released here, before the
  // engine goes. The empty bytecode is what reports the failure.
  JS_FreeValue(ctx, JS_GetException(ctx));
  if (bytecode.head.empty() || bytecode.tail.empty()) throw Error("failed to compile the program prelude");
  return bytecode;
}

const PreludeBytecode& prelude_bytecode() {
  // Initialised once even when several threads arrive together. If compiling throws, the static
  // stays unset and the next call tries again.
  static const PreludeBytecode bytecode = compile_prelude();
  return bytecode;
}

bool run_bytecode(JSContext* ctx, const Bytecode& code) {
  JSValue fn = JS_ReadObject(ctx, code.data(), code.size(), JS_READ_OBJ_BYTECODE);
  if (JS_IsException(fn)) return false;
  // Evaluation consumes the function, so only the result is freed here. A thrown exception stays
  // pending for the caller.
  JSValue result = JS_EvalFunction(ctx, fn);
  const bool ok = !JS_IsException(result);
  JS_FreeValue(ctx, result);
  return ok;
}

// As the prelude's own statement: JSON.parse of the inputs' text, defined
// on the global object neither writable, enumerable nor configurable.
bool define_inputs(JSContext* ctx, const json::Value& inputs) {
  const std::string text = json::to_string(inputs);
  JSValue value = JS_ParseJSON(ctx, text.c_str(), text.size(), "<input>");
  if (JS_IsException(value)) return false;
  JSValue global = JS_GetGlobalObject(ctx);
  // Takes over the value whether or not it succeeds, so only the global object is freed
  // afterwards.
  const int defined = JS_DefinePropertyValueStr(ctx, global, "__nyxInputs", value, JS_PROP_THROW);
  JS_FreeValue(ctx, global);
  return defined >= 0;
}

}  // namespace

bool run_compiled_prelude(JSContext* ctx, const json::Value& inputs) {
  const PreludeBytecode& bytecode = prelude_bytecode();
  return run_bytecode(ctx, bytecode.head) && define_inputs(ctx, inputs) && run_bytecode(ctx, bytecode.tail);
}

std::size_t script_line_offset() {
  static const std::size_t lines = [] {
    // Empty inputs stand in for the real ones, so the count relies on the inputs' text adding no
    // line breaks. The extra one is the newline joining prelude and script: a prelude with 2 line
    // breaks gives 3.
    const std::string prelude = script_prelude(json::Value::object());
    return static_cast<std::size_t>(std::count(prelude.begin(), prelude.end(), '\n')) + 1;
  }();
  return lines;
}

}  // namespace nyx::tools::program
