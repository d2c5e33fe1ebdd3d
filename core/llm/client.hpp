#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation_token.hpp"
#include "async/mpsc.hpp"
#include "core/llm/message.hpp"
#include "core/llm/response.hpp"
#include "core/llm/stream_event.hpp"
#include "core/llm/structured/directive.hpp"
#include "core/llm/structured_support.hpp"
#include "core/llm/tool.hpp"

namespace nyx::llm {

// The receiving end of a streamed answer: StreamEvents in order, Done last
// when the call completed. The channel ends without Done when the stream broke
// off, failed or was cancelled.
using StreamReceiver = async::mpsc::Receiver<StreamEvent>;

// How many items a provider's stream channel buffers before its reader waits.
inline constexpr std::size_t kStreamChannelCapacity = 100;

// The one interface through which the runtime talks to a language model.
//
// Clients are shared (std::shared_ptr) and called from many tasks at once;
// every operation must be safe to run concurrently with the others. The
// caller keeps its handle alive until an operation it awaits has finished.
// The messages are lent, not copied (the history grows with every turn and
// goes into every call): the caller keeps them alive and unchanged until the
// operation it awaits has finished, so they must be a named object that
// outlives the co_await, never a temporary of an earlier statement. An
// operation that keeps anything of them past its end copies it. The other
// arguments are taken by value so that an operation owns them and may move
// between threads; callers move what they no longer need. (With GCC 12, pass
// named vectors rather than braced lists inside a co_await expression: the
// compiler mishandles initializer-list temporaries there.)
//
// complete() and complete_structured() take no token: a caller cancels them by
// abandoning the awaitable (e.g. racing it against its token). The streamed
// forms return once the provider has accepted the request, and are done with
// the messages by then; a failure before that, cancellation of `cancel`
// included, is the operation's error. The reader task behind the channel never
// touches the messages; it ends when the provider's stream ends or fails, when
// `cancel` fires, or when the receiver is dropped.
class LlmClient {
 public:
  virtual ~LlmClient() = default;

  // A separate client to serve one session, or nullptr (the default) to share
  // this one.
  virtual std::shared_ptr<LlmClient> fork_for_session(std::string_view session_id) const;

  virtual boost::asio::awaitable<LlmResponse> complete(const std::vector<Message>& messages,
                                                       std::optional<std::string> system_prompt,
                                                       std::vector<ToolDefinition> tools) = 0;

  virtual boost::asio::awaitable<StreamReceiver> complete_streaming(const std::vector<Message>& messages,
                                                                    std::optional<std::string> system_prompt,
                                                                    std::vector<ToolDefinition> tools,
                                                                    async::CancellationToken cancel) = 0;

  // Answered at once, without a request.
  virtual StructuredSupport native_structured_support() const = 0;

  virtual boost::asio::awaitable<LlmResponse> complete_structured(
      const std::vector<Message>& messages, std::optional<std::string> system_prompt,
      std::vector<ToolDefinition> tools, structured::StructuredDirective directive) = 0;

  virtual boost::asio::awaitable<StreamReceiver> complete_streaming_structured(
      const std::vector<Message>& messages, std::optional<std::string> system_prompt,
      std::vector<ToolDefinition> tools, structured::StructuredDirective directive,
      async::CancellationToken cancel) = 0;
};

}  // namespace nyx::llm
