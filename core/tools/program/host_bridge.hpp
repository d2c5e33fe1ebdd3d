#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <quickjs.h>
#include <boost/asio/io_context.hpp>

#include "core/tools/program/script_vm_state.hpp"
#include "core/tools/tool_result.hpp"

namespace nyx::tools::program {

// __nyxHostTool(name, argsJson) for one engine context: admits the call
// against the allow list and the call limit, runs it as a task on the
// session's runtime, and settles its promise on the script thread when the
// task posts the outcome to the thread's mailbox. Lives on the script thread
// with the engine; a task that ends after the run posts into a mailbox
// nobody runs again, and touches nothing of the engine.
class HostBridge {
 public:
  HostBridge(JSContext* ctx, std::shared_ptr<ScriptVmState> state,
             std::shared_ptr<boost::asio::io_context> mailbox);
  // Releases the promises still pending; before the context goes.
  ~HostBridge();
  HostBridge(const HostBridge&) = delete;
  HostBridge& operator=(const HostBridge&) = delete;

  // Throws nyx::Error "failed to install program host tool: {}".
  void install();
  std::size_t pending() const { return pending_.size(); }

 private:
  struct Pending {
    JSValue resolve;
    JSValue reject;
  };
  // What a nested call's task hands back: its result, or the text of how
  // the task failed.
  struct Outcome {
    std::optional<ToolResult> result;
    std::string failure;
  };

  static JSValue host_tool(JSContext* ctx, JSValueConst this_val, int argc, JSValueConst* argv);
  JSValue call(JSValueConst name, JSValueConst args);
  // Starts the admitted call; false with `refusal` set when it was refused.
  bool admit(const std::string& name, const std::string& args_text, std::uint64_t id, std::string& refusal);
  void complete(std::uint64_t id, Outcome outcome);
  void settle(Pending& pending, bool ok, const std::string& text);

  JSContext* ctx_;
  std::shared_ptr<ScriptVmState> state_;
  std::shared_ptr<boost::asio::io_context> mailbox_;
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t next_id_ = 0;
};

}  // namespace nyx::tools::program
