#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "net/http_headers.hpp"

namespace nyx::net {

namespace detail {
class WebSocketCore;
}  // namespace detail

struct WebSocketOptions {
  // Sent with the opening handshake (validated first).
  HttpHeaders headers;
  // Limit of resolving, connecting and the opening handshake together, and of
  // the closing handshake.
  std::chrono::milliseconds handshake_timeout{10000};
  // Larger incoming messages fail the connection.
  std::size_t max_message_size = 256 * 1024 * 1024;
  // Messages read ahead of receive(). When full, reading pauses.
  std::size_t receive_buffer_messages = 256;
};

// A connection that failed (could not be opened, broke, or was used after it ended).
class WebSocketError : public Error {
 public:
  using Error::Error;
};

// A WebSocket client for ws:// URLs. Messages are read continuously in the
// background, so pings are answered even while nobody is receiving. Every
// operation may be called from any thread; sends are serialised.
//
// asio cancellation of receive() (for instance the losing side of
// `ws.receive() || timer`) abandons only the wait: no message is lost and the
// connection stays open. Cancelling a send or close breaks the connection.
// Dropping the last handle closes the socket without a closing handshake.
class WebSocket {
 public:
  // Opens a connection; throws WebSocketError.
  static boost::asio::awaitable<WebSocket> connect(boost::asio::any_io_executor executor, std::string url,
                                                   WebSocketOptions options = {});

  WebSocket(WebSocket&&) noexcept = default;
  WebSocket& operator=(WebSocket&& other) noexcept;
  ~WebSocket();

  boost::asio::awaitable<void> send_text(std::string text);
  // The next message (text, or a binary payload as bytes); nothing once the
  // peer has closed the connection with a closing handshake. Throws
  // WebSocketError when the connection broke.
  boost::asio::awaitable<std::optional<std::string>> receive();
  // The closing handshake: sends a close frame and waits for the peer's.
  // Messages that arrived before the peer's close frame stay receivable.
  boost::asio::awaitable<void> close(std::uint16_t code = 1000, std::string reason = {});

  // The code of the peer's close frame, once receive() has returned nothing.
  std::optional<std::uint16_t> peer_close_code() const;

 private:
  explicit WebSocket(std::shared_ptr<detail::WebSocketCore> core);
  void abort();
  std::shared_ptr<detail::WebSocketCore> core_;
};

}  // namespace nyx::net
