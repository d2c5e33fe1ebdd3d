/*
 * Checks the arguments of a program call, prepares the script and supervises its run on a separate
 * thread. Control passes from execute to execute_script_program to run_quickjs_script, and each
 * stage answers a failed check with an error output before the next begins. The coroutine and the
 * script thread share one ScriptVmState, filled before the thread starts; its call records are
 * read under its mutex. Cancellation runs through a child of the caller's token, so stopping a
 * script leaves the caller's token untouched.
 */
#include "core/tools/program/program_tool.hpp"

#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "async/select.hpp"
#include "base/error.hpp"
#include "core/tools/program/load_script_source.hpp"
#include "core/tools/program/script_report.hpp"
#include "core/tools/program/script_source.hpp"
#include "core/tools/program/script_thread.hpp"
#include "core/tools/program/script_thread_handle.hpp"
#include "core/tools/registry_tool_invoker.hpp"

namespace nyx::tools::program {

namespace {

std::string timed_out(std::uint64_t timeout_ms) {
  return fmt::format("program script timed out after {} ms", timeout_ms);
}

}  // namespace

// The registry converts to the weak pointer the constructor takes, so the tool made here does not
// keep it alive.
std::shared_ptr<ProgramTool> ProgramTool::with_catalog(const std::shared_ptr<ToolRegistry>& registry,
                                                       std::shared_ptr<const ProgramCatalog>) {
  return std::make_shared<ProgramTool>(registry);
}

ProgramTool::ProgramTool(std::weak_ptr<ToolRegistry> registry)
    : BuiltinTool("program"), registry_(std::move(registry)) {}

boost::asio::awaitable<ToolOutput> ProgramTool::execute(json::Value arguments, ToolContext context) const {
  const auto type = arguments.is_object() ? arguments.find("type") : arguments.end();
  if (!arguments.is_object() || type == arguments.end() || !type->is_string()) {
    co_return ToolOutput::error("type parameter is required");
  }
  if (type->get_ref<const std::string&>() != "script") {
    co_return ToolOutput::error(fmt::format("Unsupported program type: {}. Only \"script\" is supported.",
                                            type->get_ref<const std::string&>()));
  }
  // Missing inputs become an empty object, but an explicit null stays null. The value is copied
  // here because `arguments` is moved on below.
  const auto given = arguments.find("inputs");
  json::Value inputs = given != arguments.end() ? *given : json::Value::object();
  // The context's invoker takes precedence, which keeps its own checks on the nested calls. The
  // fallback turns the weak pointer into a shared one and fails when the registry has been
  // destroyed.
  std::shared_ptr<ToolInvoker> invoker = context.tool_invoker;
  if (!invoker) {
    auto registry = registry_.lock();
    if (!registry) co_return ToolOutput::error("program tool's registry is gone");
    invoker = registry_tool_invoker(std::move(registry));
  }
  co_return co_await execute_script_program(std::move(arguments), std::move(context), std::move(inputs),
                                            std::move(invoker));
}

boost::asio::awaitable<ToolOutput> execute_script_program(json::Value arguments, ToolContext context,
                                                          json::Value inputs,
                                                          std::shared_ptr<ToolInvoker> invoker) {
  // A "language" that is not a string is ignored, just like a missing one.
  const auto language = arguments.find("language");
  if (language != arguments.end() && language->is_string() &&
      language->get_ref<const std::string&>() != "javascript") {
    co_return ToolOutput::error(
        fmt::format("Unsupported script language: {}", language->get_ref<const std::string&>()));
  }
  // Both values are passed as copies, since the allow list, the limits and the run still need
  // them.
  auto loaded = co_await load_script_source(arguments, context);
  if (auto* refusal = std::get_if<SourceRefusal>(&loaded)) co_return ToolOutput::error(refusal->message);
  std::string source = std::move(std::get<SourceText>(loaded).text);
  // The limit is inclusive and counts bytes: 196608 bytes pass and 196609 are refused.
  if (source.size() > kMaxScriptSourceBytes) {
    co_return ToolOutput::error(fmt::format("script source is too large: {} bytes exceeds {} bytes",
                                            source.size(), kMaxScriptSourceBytes));
  }
  if (auto refused = validate_script_source(source)) co_return ToolOutput::error(std::move(*refused));
  auto allowed = script_allowed_tools(arguments, invoker->available_tools());
  auto limits = script_limits(arguments);
  co_return co_await run_quickjs_script(std::move(source), std::move(inputs), std::move(context),
                                        std::move(invoker), std::move(allowed), limits);
}

boost::asio::awaitable<ToolOutput> run_quickjs_script(std::string source, json::Value inputs,
                                                      ToolContext context,
                                                      std::shared_ptr<ToolInvoker> invoker,
                                                      std::set<std::string> allowed, ScriptLimits given) {
  const EffectiveLimits limits = effective_limits(given, allowed);
  std::string wrapped;
  try {
    // Throws Error when the source has no usable run function, so such a script is refused before
    // a thread is started.
    wrapped = script_source_with_host_entrypoint(std::move(source));
  } catch (const Error& e) {
    co_return ToolOutput::error(fmt::format("program script failed: {}", e.what()));
  }
  async::Runtime* runtime = async::Runtime::current();
  if (runtime == nullptr) co_return ToolOutput::error("program script failed: no async runtime to run on");

  // Copied before `context` is moved below. The copy is needed later to tell a cancelled caller
  // from a time-out, as run_token is cancelled in both cases.
  const async::CancellationToken caller = context.cancellation;
  // The thread's handle cancels this token however the call ends, the
  // tool's own task being dropped included.
  const async::CancellationToken run_token = caller.child_token();

  // Shared ownership: the thread's body and this coroutine each hold the state, so it lasts as
  // long as either needs it.
  auto state = std::make_shared<ScriptVmState>();
  state->runtime = runtime->executor();
  // The model wrote the program: the host's trust does not reach its calls.
  state->context = std::move(context).with_cancellation(run_token).without_host_trust();
  state->invoker = std::move(invoker);
  state->allowed = std::move(allowed);
  state->max_tool_calls = limits.max_tool_calls;
  state->max_output_bytes = limits.max_output_bytes;

  // Mutable because the source and the inputs are moved out when it runs, so the body can run only
  // once.
  auto body = [wrapped = std::move(wrapped), inputs = std::move(inputs), state, run_token,
               timeout = limits.timeout_ms]() mutable {
    return run_embedded_script(std::move(wrapped), std::move(inputs), state, run_token, timeout);
  };
  std::optional<ScriptThreadHandle> thread;
  try {
    thread.emplace(run_token, std::move(body));
  } catch (const std::system_error& e) {
    co_return ToolOutput::error(fmt::format("program VM thread failed: {}", e.what()));
  }

  auto budget = async::Clock::real()->sleep(async::saturating_duration(limits.timeout_ms));
  // The order of the arguments is the order of preference and gives the index: 0 for the caller, 1
  // for the script's end, 2 for the budget. A cancellation therefore wins over a script that ends
  // at the same moment.
  auto woke = co_await async::select_biased(caller, thread->finished(), std::move(budget));
  if (woke.index() != 1) {
    // The token stops the engine at its next check and ends the thread's
    // wait for nested calls, so the thread ends; its outcome is dropped.
    run_token.cancel();
    co_await thread->finished();
    co_return ToolOutput::error(caller.is_cancelled() ? "program script cancelled by caller"
                                                      : timed_out(limits.timeout_ms));
  }

  ScriptOutcome outcome;
  try {
    // An exception from take is reported as a failure of the VM thread, apart from errors of the
    // script itself, which arrive as a ScriptFailure in the outcome.
    outcome = thread->take();
  } catch (...) {
    co_return ToolOutput::error(
        fmt::format("program VM thread failed: {}", outermost_message(std::current_exception())));
  }
  if (auto* failure = std::get_if<ScriptFailure>(&outcome)) {
    // The engine may notice the token or the deadline before the wait above does. The run then
    // ends with index 1, and this branch gives the same messages as the other path.
    if (failure->limit_reached) {
      co_return ToolOutput::error(caller.is_cancelled() ? "program script cancelled by caller"
                                                        : timed_out(limits.timeout_ms));
    }
    co_return ToolOutput::error(fmt::format("program script error:\n{}", failure->message));
  }
  const json::Value& value = std::get<json::Value>(outcome);
  std::vector<ScriptCallRecord> records;
  {
    // A copy under the lock lets the text and the metadata be rendered from the same records
    // without holding the mutex.
    std::lock_guard lock(state->mu);
    records = state->records;
  }
  co_return ToolOutput::success_with(render_script_output(value, records))
      .with_metadata(program_document(value, records));
}

}  // namespace nyx::tools::program
