#pragma once

#include <boost/asio/awaitable.hpp>

#include "async/cancellation_token.hpp"
#include "async/mpsc.hpp"
#include "core/llm/http/http_client.hpp"
#include "core/llm/openai/streaming/stream_reader.hpp"
#include "core/llm/stream_event.hpp"

namespace nyx::llm::openai {

// The reader task of a streamed answer: feeds the body to `reader` and sends
// what it gives out on `tx`, waiting while the channel is full. Each wait
// checks, in this order, the token, the receiver and the next body item; on
// the first two it ends at once, without Done. It ends after "[DONE]" or at
// the end of the body, where the reader decides whether Done is sent.
boost::asio::awaitable<void> run_stream_reader(http::ByteStream stream, StreamReader reader,
                                               async::CancellationToken cancel,
                                               async::mpsc::Sender<StreamEvent> tx);

}  // namespace nyx::llm::openai
