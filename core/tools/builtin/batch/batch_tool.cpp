/*
 * Runs several tool calls as one and reports them together. The arguments are read first, then an
 * invoker is chosen, the width is worked out from both, and the calls run through an ordered
 * window. A call that fails becomes a failed result and leaves the others running, while a
 * cancellation of the batch itself ends it.
 */
#include "core/tools/builtin/batch/batch_tool.hpp"

#include <variant>

#include "async/own_cancellation.hpp"
#include "core/tools/builtin/batch/batch_arguments.hpp"
#include "core/tools/builtin/batch/batch_report.hpp"
#include "core/tools/builtin/batch/batch_width.hpp"
#include "core/tools/builtin/batch/ordered_window.hpp"
#include "core/tools/registry_tool_invoker.hpp"

namespace nyx::tools::builtin {

namespace {

ToolResult failed_result(std::string name, std::string message) {
  ToolResult r;
  r.name = std::move(name);
  r.output = std::move(message);
  r.exit_code = 1;
  return r;
}

// Owns its copy of the call, because the caller still needs the original for the report.
boost::asio::awaitable<ToolResult> run_call(std::shared_ptr<ToolInvoker> invoker, BatchInvocation call,
                                            ToolContext context) {
  if (call.tool.empty()) co_return failed_result({}, "tool name is required");
  std::string failure;
  try {
    auto invoked =
        invoker->invoke(ToolInvocation::nested(call.tool, std::move(call.args)), std::move(context));
    co_return co_await std::move(invoked);
  } catch (const std::exception& e) {
    // Invokers answer failures as results; anything else still fails this
    // call alone, an aborted read included.
    failure = std::string("Tool execution error: ") + e.what();
  }
  // Stands after the handler because C++ allows no co_await inside a catch block.
  co_await async::throw_if_cancelled();  // the batch itself stopped: its caller's cancellation
  co_return failed_result(std::move(call.tool), std::move(failure));
}

}  // namespace

boost::asio::awaitable<ToolOutput> BatchTool::execute(json::Value arguments, ToolContext context) const {
  auto read = read_batch_arguments(arguments);
  if (auto* message = std::get_if<std::string>(&read)) co_return ToolOutput::error(std::move(*message));
  BatchArguments args = std::move(std::get<BatchArguments>(read));

  // The context's own invoker comes first, so nested calls pass the checks it makes; the registry
  // is only the fallback.
  std::shared_ptr<ToolInvoker> invoker = context.tool_invoker;
  if (!invoker) {
    auto registry = registry_.lock();
    if (!registry) co_return ToolOutput::error("batch: the tool registry is gone");
    invoker = registry_tool_invoker(std::move(registry));
  }
  const std::uint64_t width = batch_width(*invoker, args.invocations, args.requested_concurrency);

  const auto& calls = args.invocations;
  // The lambda refers to locals of this coroutine, which stay alive because the window is awaited
  // here.
  auto results = run_ordered_window<ToolResult>(
      calls.size(), width, [&](std::size_t i) { return run_call(invoker, calls[i], context); });
  std::vector<ToolResult> done = co_await std::move(results);

  std::vector<BatchOutcome> outcomes;
  outcomes.reserve(done.size());
  // Result i belongs to call i. The outcomes point into args.invocations, which must not change
  // until the report is built.
  for (std::size_t i = 0; i < done.size(); ++i) outcomes.push_back({&calls[i], std::move(done[i])});
  co_return batch_output(outcomes, args.requested_concurrency, width);
}

}  // namespace nyx::tools::builtin
