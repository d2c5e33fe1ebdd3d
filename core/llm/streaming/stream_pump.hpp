#pragma once

// The reader task of every streamed model call: it reads the provider's body,
// hands each chunk to the provider's decoder and sends the events on the
// call's channel.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation_token.hpp"
#include "async/mpsc.hpp"
#include "core/llm/client.hpp"
#include "core/llm/http/http_client.hpp"
#include "core/llm/streaming/stream_decoder.hpp"

namespace nyx::llm {

// Feeds the body to `decoder` and sends what it gives out on `tx`, waiting
// while the channel is full. The token and the receiver are watched by a
// companion task that abandons the body, so a read waiting for the provider
// ends at once; both are also checked before and after every item and win
// over an item that came at the same time. On them it ends without Done and
// silently. It ends when the decoder has nothing more to read, or at the end
// of the body, after a failure logged as "Stream error: {}" under
// `log_target`.
boost::asio::awaitable<void> pump_stream(http::ByteStream stream, std::unique_ptr<StreamDecoder> decoder,
                                         async::CancellationToken cancel, async::mpsc::Sender<StreamEvent> tx,
                                         std::string log_target);

// Starts pump_stream on a channel of kStreamChannelCapacity events, beside
// the caller, and returns the receiving end at once.
boost::asio::awaitable<StreamReceiver> start_stream_pump(http::ByteStream stream,
                                                         std::unique_ptr<StreamDecoder> decoder,
                                                         async::CancellationToken cancel,
                                                         std::string log_target);

}  // namespace nyx::llm
