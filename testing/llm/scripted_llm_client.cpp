/*
 * Plays scripted model replies to whichever kind of call comes next. The public call methods pack
 * their arguments into a Call and hand it to the plain or the streaming path; both first go
 * through `take`, which records the call and pops the front reply. The plain path returns a
 * response or throws, while the streaming path opens a channel and leaves a detached task to fill
 * it. One mutex guards the script, the call record and the structured support setting, and it is
 * never held across a suspension.
 */
#include "testing/llm/scripted_llm_client.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include "async/select.hpp"
#include "async/task.hpp"
#include "base/error.hpp"
#include "base/json/writer.hpp"

namespace nyx::testing {
namespace {

using llm::StreamEvent;

// Sends the items in order, then ends as asked. Stops as soon as the token
// fires or the receiver is gone; dropping `tx` closes the channel.
boost::asio::awaitable<void> feed(async::mpsc::Sender<StreamEvent> tx, std::vector<StreamEvent> items,
                                  ScriptedLlmClient::StreamEnd end, async::CancellationToken cancel) {
  for (auto& item : items) {
    // Checked before each item, so a token that has already fired lets nothing more out, even when
    // the channel has room.
    if (cancel.is_cancelled() || tx.is_closed()) co_return;
    // A send can wait on a full channel when the receiver is slow; racing it against the token
    // keeps a cancelled call from being stuck there.
    auto r = co_await async::select_biased(cancel, tx.send(std::move(item)));
    // Index 0 is the token, the first argument of the select. Otherwise the send finished, and a
    // false result means the item was not accepted.
    if (r.index() == 0 || !std::get<1>(r)) co_return;
  }
  if (end == ScriptedLlmClient::StreamEnd::HoldUntilCancelled) {
    // This coroutine owns `tx`, so waiting here is what keeps the channel open. With Close it
    // simply runs off the end and the sender is destroyed.
    co_await async::select_biased(cancel, tx.closed());
  }
}

}  // namespace

ScriptedLlmClient::Reply ScriptedLlmClient::Reply::answer(llm::LlmResponse response) {
  Reply r;
  r.kind = Kind::Answer;
  r.response = std::move(response);
  return r;
}

ScriptedLlmClient::Reply ScriptedLlmClient::Reply::stream(std::vector<StreamEvent> items, StreamEnd end) {
  Reply r;
  r.kind = Kind::Stream;
  r.items = std::move(items);
  r.end = end;
  return r;
}

ScriptedLlmClient::Reply ScriptedLlmClient::Reply::broken_stream(std::vector<StreamEvent> items) {
  // Removes a Done at any position, not just the last: {TextDelta "Hel", Done} leaves only the
  // delta, which the receiver sees followed by a closed channel.
  std::erase_if(items, [](const StreamEvent& e) { return e.get_if<StreamEvent::Done>() != nullptr; });
  return stream(std::move(items), StreamEnd::Close);
}

ScriptedLlmClient::Reply ScriptedLlmClient::Reply::fail(std::string message) {
  Reply r;
  r.kind = Kind::Error;
  r.error = std::move(message);
  return r;
}

ScriptedLlmClient::Reply ScriptedLlmClient::Reply::hang() {
  Reply r;
  r.kind = Kind::Hang;
  return r;
}

ScriptedLlmClient::ScriptedLlmClient(llm::StructuredSupport support) : support_(support) {}

ScriptedLlmClient& ScriptedLlmClient::push(Reply reply) {
  std::lock_guard lock(mu_);
  script_.push_back(std::move(reply));
  return *this;
}

ScriptedLlmClient& ScriptedLlmClient::push_text(std::string text) {
  return push(Reply::answer(text_response(std::move(text))));
}

ScriptedLlmClient& ScriptedLlmClient::push_response(llm::LlmResponse response) {
  return push(Reply::answer(std::move(response)));
}

ScriptedLlmClient& ScriptedLlmClient::push_error(std::string message) {
  return push(Reply::fail(std::move(message)));
}

void ScriptedLlmClient::set_structured_support(llm::StructuredSupport support) {
  std::lock_guard lock(mu_);
  support_ = support;
}

std::vector<ScriptedLlmClient::Call> ScriptedLlmClient::calls() const {
  // The copy is made under the lock, so a test can inspect it while other calls are still being
  // recorded.
  std::lock_guard lock(mu_);
  return calls_;
}

std::size_t ScriptedLlmClient::call_count() const {
  std::lock_guard lock(mu_);
  return calls_.size();
}

std::size_t ScriptedLlmClient::remaining() const {
  std::lock_guard lock(mu_);
  return script_.size();
}

llm::LlmResponse ScriptedLlmClient::text_response(std::string text, std::vector<llm::ToolCall> tool_calls,
                                                  llm::TokenUsage usage) {
  llm::Message message{"assistant", {}, std::nullopt};
  // An empty text adds no block, so an answer made only of tool calls starts directly with its
  // first tool_use block.
  if (!text.empty()) message.content.emplace_back(llm::ContentBlock::Text{std::move(text)});
  for (auto& call : tool_calls) {
    message.content.emplace_back(
        llm::ContentBlock::ToolUse{std::move(call.id), std::move(call.name), std::move(call.arguments)});
  }
  llm::LlmResponse response;
  response.message = std::move(message);
  response.usage = usage;
  // Derived from the finished message: one or more tool calls give "tool_calls", none gives
  // "stop".
  response.stop_reason = response.tool_calls().empty() ? "stop" : "tool_calls";
  return response;
}

std::vector<StreamEvent> ScriptedLlmClient::stream_items(const llm::LlmResponse& response) {
  std::vector<StreamEvent> items;
  if (response.message.reasoning_content) {
    items.emplace_back(StreamEvent::ReasoningDelta{*response.message.reasoning_content});
  }
  for (const auto& block : response.message.content) {
    if (const auto* t = block.get_if<llm::ContentBlock::Text>()) {
      items.emplace_back(StreamEvent::TextDelta{t->text});
    } else if (const auto* u = block.get_if<llm::ContentBlock::ToolUse>()) {
      items.emplace_back(StreamEvent::ToolUseStart{u->id, u->name});
      // The whole input goes out as one delta, and it carries the call's id so that a reader can
      // match it to the start event before it.
      items.emplace_back(StreamEvent::ToolInputDelta{json::to_string(u->input), u->id});
    }
  }
  // Done holds the complete response again, so its content reaches the receiver both in pieces and
  // whole.
  items.emplace_back(StreamEvent::Done{response});
  return items;
}

ScriptedLlmClient::Reply ScriptedLlmClient::take(Call call) {
  std::lock_guard lock(mu_);
  // Recorded before the script is checked, so a call that finds no reply still counts. With one
  // reply scripted, the second call fails as "call 2" and `call_count()` is 2.
  calls_.push_back(std::move(call));
  if (script_.empty())
    throw Error(fmt::format("scripted LLM client has no reply for call {}", calls_.size()));
  Reply reply = std::move(script_.front());
  script_.pop_front();
  return reply;
}

boost::asio::awaitable<llm::LlmResponse> ScriptedLlmClient::answer_plain(Call call) {
  // An asio awaitable starts only when it is awaited, so the reply is taken then and not when the
  // call method returns. Calls therefore consume the script in the order they start running.
  Reply reply = take(std::move(call));
  switch (reply.kind) {
    case Reply::Kind::Answer: co_return std::move(reply.response);
    case Reply::Kind::Error: throw Error(reply.error);
    case Reply::Kind::Hang:
      // A token nobody cancels: only the caller abandoning the call ends this.
      co_await async::CancellationToken().cancelled();
      throw Error("scripted hang ended");
    case Reply::Kind::Stream:
      // The first Done supplies the answer; the deltas around it and the stream's end setting play
      // no part in a plain call.
      for (auto& item : reply.items) {
        if (auto* done = item.get_if<StreamEvent::Done>()) co_return std::move(done->response);
      }
      throw Error("scripted stream has no Done to answer a plain call");
  }
  // Every enumerator above returns or throws, so this is reached only by a `kind` holding some
  // other value.
  throw Error("unknown scripted reply");
}

boost::asio::awaitable<llm::StreamReceiver> ScriptedLlmClient::answer_streaming(
    Call call, async::CancellationToken cancel) {
  Reply reply = take(std::move(call));
  if (reply.kind == Reply::Kind::Error) throw Error(reply.error);
  // A hanging call resumes once its token fires, and the check below then turns that into the
  // cancellation error.
  if (reply.kind == Reply::Kind::Hang) co_await cancel.cancelled();
  // Also catches a token that fired before the call began. The reply has already been taken by
  // then, so a cancelled call still uses up one script entry.
  if (cancel.is_cancelled()) throw Error("HTTP request cancelled");

  // An Answer is broken into the events of a stream, and its `end` keeps the default Close. A
  // Stream reply passes its items through untouched.
  std::vector<StreamEvent> items =
      reply.kind == Reply::Kind::Answer ? stream_items(reply.response) : std::move(reply.items);
  auto [tx, rx] = async::mpsc::channel<StreamEvent>(llm::kStreamChannelCapacity);
  auto ex = co_await boost::asio::this_coro::executor;
  // Sending happens in a separate task because the channel has limited capacity: filling it here,
  // before the caller holds `rx`, could wait forever on a long script. The task takes over the
  // sender, so the channel closes when it finishes.
  async::spawn(ex, feed(std::move(tx), std::move(items), reply.end, std::move(cancel))).detach();
  co_return std::move(rx);
}

boost::asio::awaitable<llm::LlmResponse> ScriptedLlmClient::complete(
    const std::vector<llm::Message>& messages, std::optional<std::string> system_prompt,
    std::vector<llm::ToolDefinition> tools) {
  // Not a coroutine itself: `messages` is copied into the Call before this returns, so the
  // awaitable does not depend on the caller's vector staying alive.
  return answer_plain(
      Call{CallKind::Complete, messages, std::move(system_prompt), std::move(tools), std::nullopt});
}

boost::asio::awaitable<llm::StreamReceiver> ScriptedLlmClient::complete_streaming(
    const std::vector<llm::Message>& messages, std::optional<std::string> system_prompt,
    std::vector<llm::ToolDefinition> tools, async::CancellationToken cancel) {
  return answer_streaming(
      Call{CallKind::CompleteStreaming, messages, std::move(system_prompt), std::move(tools), std::nullopt},
      std::move(cancel));
}

llm::StructuredSupport ScriptedLlmClient::native_structured_support() const {
  std::lock_guard lock(mu_);
  return support_;
}

boost::asio::awaitable<llm::LlmResponse> ScriptedLlmClient::complete_structured(
    const std::vector<llm::Message>& messages, std::optional<std::string> system_prompt,
    std::vector<llm::ToolDefinition> tools, llm::structured::StructuredDirective directive) {
  // Differs from `complete` only in the recorded kind and directive; the directive does not
  // influence which reply is given.
  return answer_plain(Call{CallKind::CompleteStructured, messages, std::move(system_prompt), std::move(tools),
                           std::move(directive)});
}

boost::asio::awaitable<llm::StreamReceiver> ScriptedLlmClient::complete_streaming_structured(
    const std::vector<llm::Message>& messages, std::optional<std::string> system_prompt,
    std::vector<llm::ToolDefinition> tools, llm::structured::StructuredDirective directive,
    async::CancellationToken cancel) {
  return answer_streaming(Call{CallKind::CompleteStreamingStructured, messages, std::move(system_prompt),
                               std::move(tools), std::move(directive)},
                          std::move(cancel));
}

}  // namespace nyx::testing
