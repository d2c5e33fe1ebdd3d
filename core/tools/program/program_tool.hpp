#pragma once

#include <memory>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/tools/builtin/builtin_tool.hpp"
#include "core/tools/program/program_arguments.hpp"
#include "core/tools/program/program_catalog.hpp"
#include "core/tools/tool_invoker.hpp"
#include "core/tools/tool_registry.hpp"

namespace nyx::tools::program {

// "program": runs a JavaScript program written by the model on an embedded
// engine, whose ctx object calls the session's tools under an allow list,
// a call limit, an output cap per call and a time budget. The script runs
// on a thread of its own; its nested calls run on the session's
// runtime through the context's invoker, so each is judged as a call of the
// model would be.
class ProgramTool final : public builtin::BuiltinTool {
 public:
  // The catalog is accepted and released: no template is offered.
  static std::shared_ptr<ProgramTool> with_catalog(const std::shared_ptr<ToolRegistry>& registry,
                                                   std::shared_ptr<const ProgramCatalog> catalog);

  // Calls from a context without an invoker run straight on `registry`,
  // held weakly: the registry holds this tool.
  explicit ProgramTool(std::weak_ptr<ToolRegistry> registry);

  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;

 private:
  std::weak_ptr<ToolRegistry> registry_;
};

// A run after the "type" check: language, source, screening, allow list,
// limits, then the script.
boost::asio::awaitable<ToolOutput> execute_script_program(json::Value arguments, ToolContext context,
                                                          json::Value inputs,
                                                          std::shared_ptr<ToolInvoker> invoker);

// Runs the script on its own thread and waits for the first of: the
// caller's cancellation, the script's end, the time budget. After a
// cancellation or a time-out the run token stops the script and the call
// returns once the script thread has ended.
boost::asio::awaitable<ToolOutput> run_quickjs_script(std::string source, json::Value inputs,
                                                      ToolContext context,
                                                      std::shared_ptr<ToolInvoker> invoker,
                                                      std::set<std::string> allowed, ScriptLimits limits);

}  // namespace nyx::tools::program
