#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/mpsc.hpp"
#include "async/task.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/invocation_context.hpp"
#include "core/agent_api/run_lifecycle.hpp"
#include "core/llm/attachment.hpp"
#include "core/llm/message.hpp"

namespace nyx::agent_api {

struct AgentSession;

// Capacity of a blocking run's loop event channel: a slow store slows the loop.
inline constexpr std::size_t kBlockingRunEventCapacity = 2048;

// What one request runs on: the session's own history (with the context
// that writes the outcome back) or the caller's (without one).
struct ConversationInput {
  std::optional<persistence::SessionPersistenceContext> persistence;
  std::vector<llm::Message> messages;

  static ConversationInput from_history(const AgentSession& session,
                                        std::optional<std::vector<llm::Message>> history);
  static ConversationInput with_attachments(const AgentSession& session,
                                            std::optional<std::vector<llm::Message>> history,
                                            std::string prompt,
                                            const std::vector<llm::Attachment>& attachments);
};

// One started blocking run: registered, its loop built, its token in the
// session and its collector running. Consumed by one execution.
class BlockingRunContext {
 public:
  static async::Awaitable<BlockingRunContext> start(
      std::shared_ptr<AgentSession> session, std::string prompt,
      std::optional<persistence::SessionPersistenceContext> persistence);

  // The main loop straight on the messages, then completion.
  static async::Awaitable<RunOutcome> execute_from_messages_seeded(BlockingRunContext context,
                                                                   std::vector<llm::Message> messages,
                                                                   std::optional<agent::ExecutionSeed> seed);
  static async::Awaitable<RunOutcome> execute_from_messages(BlockingRunContext context,
                                                            std::vector<llm::Message> messages) {
    return execute_from_messages_seeded(std::move(context), std::move(messages), std::nullopt);
  }
  // The full run entry (style, planning, delegation), then completion.
  static async::Awaitable<RunOutcome> execute_with_prompt(BlockingRunContext context,
                                                          std::vector<llm::Message> history,
                                                          std::string prompt);

  const std::string& run_id() const { return lifecycle_.run_id(); }

 private:
  BlockingRunContext(agent::AgentLoop loop, agent::InvocationContext invocation,
                     BlockingRunLifecycle lifecycle, async::JoinHandle<void> collector)
      : loop_(std::move(loop)),
        invocation_(std::move(invocation)),
        lifecycle_(std::move(lifecycle)),
        collector_(std::move(collector)) {}

  agent::AgentLoop loop_;
  agent::InvocationContext invocation_;
  BlockingRunLifecycle lifecycle_;
  async::JoinHandle<void> collector_;
};

// Capacity of a streamed run's channels: a host that reads slowly slows the run.
inline constexpr std::size_t kStreamRunEventCapacity = 256;

// What a streamed run hands its caller: the sanitised events, and the run's
// task, which ends once the run is saved and tidied.
struct StreamedRun {
  async::mpsc::Receiver<events::AgentEvent> events;
  async::JoinHandle<void> run;
};

// One started streamed run; consumed by one spawn.
class StreamRunContext {
 public:
  static async::Awaitable<StreamRunContext> start(
      std::shared_ptr<AgentSession> session, std::string prompt,
      std::optional<persistence::SessionPersistenceContext> persistence);

  static StreamedRun spawn_with_prompt(StreamRunContext context, std::vector<llm::Message> history,
                                       std::string prompt);
  static StreamedRun spawn_from_messages(StreamRunContext context, std::vector<llm::Message> messages);

  const std::string& run_id() const { return lifecycle_.run_id(); }

 private:
  StreamRunContext(agent::AgentLoop loop, agent::InvocationContext invocation, StreamRunWorkerState worker,
                   StreamRunLifecycle lifecycle, async::Executor strand, async::JoinHandle<void> forwarder,
                   async::mpsc::Receiver<events::AgentEvent> events)
      : loop_(std::move(loop)),
        invocation_(std::move(invocation)),
        worker_(std::move(worker)),
        lifecycle_(std::move(lifecycle)),
        strand_(std::move(strand)),
        forwarder_(std::move(forwarder)),
        events_(std::move(events)) {}

  template <class Run>
  static StreamedRun spawn(StreamRunContext context, Run run);

  agent::AgentLoop loop_;
  agent::InvocationContext invocation_;
  StreamRunWorkerState worker_;
  StreamRunLifecycle lifecycle_;
  async::Executor strand_;  // the run's and its forwarder's
  async::JoinHandle<void> forwarder_;
  async::mpsc::Receiver<events::AgentEvent> events_;
};

}  // namespace nyx::agent_api
