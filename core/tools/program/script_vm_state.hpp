#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/tools/program/script_call_record.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_invoker.hpp"

namespace nyx::tools::program {

// What the tool's task and the script thread share for one run. The lock is
// held only to admit a call, to append a record or to read the records,
// never across a nested call.
struct ScriptVmState {
  async::Executor runtime;  // the session's runtime: nested calls run there
  ToolContext context;      // the caller's, with the run token
  std::shared_ptr<ToolInvoker> invoker;
  std::set<std::string> allowed;
  std::uint64_t max_tool_calls = 0;
  std::uint64_t max_output_bytes = 0;

  std::mutex mu;
  std::uint64_t call_count = 0;           // admitted calls, under mu
  std::vector<ScriptCallRecord> records;  // in the order calls ended, under mu
};

}  // namespace nyx::tools::program
