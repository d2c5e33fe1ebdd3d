#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/gate.hpp"
#include "testing/sse_event.hpp"

namespace nyx::testing {

// Header fields in the order they were sent, names as written.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, matched case-insensitively.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// One piece of a streamed body: written with a single write, so the client
// sees the stream split where the pieces end (and, with chunked framing, one
// HTTP chunk per piece).
struct Chunk {
  std::string data;
  // Waited before this piece goes out.
  std::chrono::milliseconds delay{0};
  // Waited for (after the delay) before this piece goes out. A piece with empty
  // data and a gate holds the stream open at that point.
  std::shared_ptr<Gate> hold;
  // The data goes out this many times in a row (one write each): a large body
  // without holding it whole.
  std::size_t repeat = 1;
};

// How the end of the body is told to the client.
enum class Framing {
  Auto,           // Content-Length for a whole body, chunked for pieces
  ContentLength,  // Content-Length of the whole body, even when written in pieces
  Chunked,        // Transfer-Encoding: chunked
  UntilClose,     // neither; the connection is closed after the body
};

// A scripted answer. Framing headers (Content-Length, Transfer-Encoding) are
// added unless `headers` already has one, so a test can also send a lie.
struct Response {
  int status = 200;
  Headers headers;
  // The body when `chunks` is empty.
  std::string body;
  // A streamed body, written piece by piece.
  std::vector<Chunk> chunks;
  Framing framing = Framing::Auto;
  // Waited for before anything (the status line) is sent.
  std::shared_ptr<Gate> hold;
  // Close the socket once this many body bytes are out; the piece that crosses
  // the mark is truncated (its chunk header still announces the full size).
  std::optional<std::size_t> cut_after;
  // Send "Connection: close" and close after the response.
  bool close = false;

  Response& header(std::string name, std::string value);

  static Response text(int status, std::string body, std::string content_type = "text/plain");
  static Response json(int status, std::string body);
  static Response streamed(std::vector<Chunk> chunks, std::string content_type = "application/octet-stream");
  // text/event-stream, one event per piece, `delay` before each.
  static Response sse(const std::vector<SseEvent>& events, std::chrono::milliseconds delay = {});
  // text/event-stream from raw wire text, one piece per string (for streams
  // split mid-event or carrying malformed lines).
  static Response sse_raw(std::vector<std::string> pieces, std::chrono::milliseconds delay = {});
};

// Cuts `data` at the given ascending byte offsets.
std::vector<Chunk> split_at(std::string_view data, const std::vector<std::size_t>& offsets,
                            std::chrono::milliseconds delay = {});
// Cuts `data` into pieces of `size` bytes (the last may be shorter).
std::vector<Chunk> split_every(std::string_view data, std::size_t size, std::chrono::milliseconds delay = {});

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, with the query
  std::string path;    // the target without the query
  Headers headers;
  std::string body;
  std::size_t connection = 0;  // 1-based number of the accepted connection that carried it

  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

// Builds an answer from the request. Runs on the connection's thread, which
// the server's destructor joins: express slowness with chunk delays and gates
// rather than by blocking.
using Handler = std::function<Response(const RecordedRequest&)>;

// What a WebSocket endpoint does with one text message from the client.
struct WebSocketReply {
  std::vector<std::string> messages;  // text frames sent back, in order
  bool ping = false;                  // then send a ping (the pong is counted)
  bool close = false;                 // then start the close handshake
};
using WebSocketHandler = std::function<WebSocketReply(const std::string& message)>;

struct WebSocketStats {
  std::size_t sessions = 0;           // accepted upgrades
  std::vector<std::string> received;  // text messages from every session, in order of arrival
  std::size_t pongs = 0;              // pongs received in answer to our pings
  std::vector<int> close_codes;       // codes of close frames the clients sent
};

// An HTTP/1.1 server on 127.0.0.1 with a random port, served by threads of
// its own (one per connection, blocking I/O) from construction to
// destruction, so it works from any test. Keep-alive is honoured. Routes
// match the method and the path exactly (an empty method matches any);
// unmatched requests get 404. Routes may be changed while the server runs.
class HttpServer {
 public:
  struct Options {
    // Serve HTTPS with a freshly generated self-signed certificate for
    // "localhost" and 127.0.0.1.
    bool tls = false;
    // With tls: serve this certificate (chain) and key, PEM, instead.
    std::optional<std::pair<std::string, std::string>> identity;
    // With tls: ask every client for a certificate and accept only one
    // issued by this authority (PEM); without one the handshake fails.
    std::optional<std::string> client_ca_pem;
  };

  HttpServer();
  explicit HttpServer(Options options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT" (https with TLS) followed by `path`.
  std::string url(std::string_view path = "") const;
  // "ws://127.0.0.1:PORT" (wss with TLS) followed by `path`.
  std::string ws_url(std::string_view path = "") const;
  // The certificate in PEM form; empty without TLS.
  const std::string& certificate_pem() const;

  // Every matching request gets `response`.
  void route(std::string method, std::string path, Response response);
  // Matching requests get the responses in turn; the last one then repeats.
  void route_sequence(std::string method, std::string path, std::vector<Response> responses);
  // Matching requests get what `handler` builds.
  void route(std::string method, std::string path, Handler handler);
  // Upgrades on `path` become WebSocket sessions; without a handler every
  // text message is echoed.
  void websocket(std::string path, WebSocketHandler handler = {});

  // Every request so far, in order of arrival (recorded before answering).
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits until at least `n` requests have arrived; false on time-out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
  void clear_requests();

  // Accepted TCP connections so far (reuse keeps this low).
  std::size_t connection_count() const;
  // Responses the client walked away from before they were complete (noticed
  // while waiting on a delay or gate, or as a failed write).
  std::size_t abandoned_count() const;
  bool wait_for_abandoned(std::size_t n, std::chrono::milliseconds timeout) const;

  WebSocketStats websocket_stats() const;
  bool wait_for_websocket_messages(std::size_t n, std::chrono::milliseconds timeout) const;
  // Waits until `done` holds for the stats; the server records a close or a pong
  // only after the client may already have seen its effect.
  bool wait_for_websocket_stats(const std::function<bool(const WebSocketStats&)>& done,
                                std::chrono::milliseconds timeout) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nyx::testing
