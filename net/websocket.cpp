#include "net/websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>

#include "base/text/ascii_case.hpp"
#include "net/display_url.hpp"
#include "net/http_error.hpp"

namespace nyx::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Errors come back as the first tuple element instead of being thrown, so each step can word its
// own failure.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct Target {
  std::string url;   // shown form (see display_url)
  std::string host;  // for resolving, without brackets
  std::string port;
  std::string host_header;  // host:port as sent
  std::string path;         // path and query
};

[[noreturn]] void invalid_url(const std::string& shown, const std::string& why) {
  throw WebSocketError("Invalid WebSocket URL " + shown + ": " + why);
}

// Cuts the text into scheme, authority and path by hand and throws on the first rule broken.
// Messages use the shown form of the URL, never the raw one.
Target parse_url(const std::string& url) {
  Target t;
  t.url = display_url(url);
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) invalid_url(t.url, "expected ws://host[:port]/path");
  const std::string scheme = text::ascii_lowercase(std::string_view(url).substr(0, scheme_end));
  if (scheme == "wss") invalid_url(t.url, "wss:// is not supported");
  if (scheme != "ws") invalid_url(t.url, "the scheme must be ws://");
  std::string rest = url.substr(scheme_end + 3);
  auto path_start = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, path_start);
  t.path = path_start == std::string::npos ? "/" : rest.substr(path_start);
  // A fragment is not sent to the server. If it was all there was, the path is now empty and
  // becomes "/".
  if (auto hash = t.path.find('#'); hash != std::string::npos) t.path.erase(hash);
  if (t.path.empty() || t.path[0] != '/') t.path.insert(0, "/");
  // Looks at the authority alone, so an @ in the path or query is allowed.
  if (authority.find('@') != std::string::npos)
    invalid_url(t.url, "credentials in the URL are not supported");
  std::string port = "80";
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) invalid_url(t.url, "unclosed IPv6 address");
    t.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') invalid_url(t.url, "unexpected text after the IPv6 address");
      port = authority.substr(close + 2);
    }
  } else {
    auto colon = authority.rfind(':');
    t.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (t.host.empty()) invalid_url(t.url, "no host");
  // At most five digits, so std::stoul below can neither throw nor overflow; 99999 gets this far
  // and then fails the range check.
  bool digits =
      !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stoul(port) == 0 || std::stoul(port) > 65535) invalid_url(t.url, "bad port");
  t.port = port;
  // Puts back the brackets removed from an IPv6 host. The port is always written, even when it is
  // the default 80.
  t.host_header = (t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host) + ":" + port;
  for (char c : t.path) {
    // The path goes into the request line, where a space or line break would end it early. The
    // cast keeps bytes above 0x7f from counting as negative, so they are accepted.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      invalid_url(t.url, "spaces or control characters");
  }
  return t;
}

// Folds the various ways a connection can drop into one wording, for use after a prefix that names
// the operation.
std::string describe(const error_code& ec) {
  if (ec == beast::error::timeout) return "timed out";
  if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
      ec == asio::error::connection_aborted || ec == beast::http::error::end_of_stream) {
    return "the connection was lost";
  }
  if (ec == asio::error::connection_refused) return "connection refused";
  return ec.message();
}

}  // namespace

namespace detail {

// Lives on one strand: every member below is touched only there.
class WebSocketCore : public std::enable_shared_from_this<WebSocketCore> {
 public:
  using Strand = asio::strand<asio::any_io_executor>;

  WebSocketCore(asio::any_io_executor executor, WebSocketOptions options)
      : strand_(asio::make_strand(std::move(executor))),
        ws_(strand_),
        inbox_(strand_, options.receive_buffer_messages),
        write_lock_(strand_, 1),
        options_(std::move(options)) {}

  const Strand& strand() const { return strand_; }

  // Resolves, connects and shakes hands, in that order. It must finish before start_reading, as
  // the handshake reads from the same stream. Taking self by value keeps the core alive while the
  // coroutine is suspended.
  static asio::awaitable<void> open(std::shared_ptr<WebSocketCore> self, Target target) {
    auto& ws = self->ws_;
    auto& stream = beast::get_lowest_layer(ws);
    auto fail = [&](const std::string& why) -> WebSocketError {
      return WebSocketError("Failed to open WebSocket " + target.url + ": " + why);
    };

    tcp::resolver resolver(self->strand_);
    auto [rec, endpoints] = co_await resolver.async_resolve(target.host, target.port, kTuple);
    if (rec) throw fail("could not resolve host " + target.host + ": " + rec.message());

    stream.expires_after(self->options_.handshake_timeout);
    auto [cec, ep] = co_await stream.async_connect(endpoints, kTuple);
    if (cec) throw fail(describe(cec));
    // The TCP stream's own timer must be off from here on, or it would later cut a healthy
    // connection; the WebSocket layer's timer takes over.
    stream.expires_never();

    // The last two values mean no idle limit and no keep-alive pings, so a quiet connection may
    // stay open indefinitely.
    ws.set_option(websocket::stream_base::timeout{self->options_.handshake_timeout,
                                                  websocket::stream_base::none(), false});
    ws.set_option(
        websocket::stream_base::decorator([headers = self->options_.headers](websocket::request_type& req) {
          for (const auto& h : headers) req.insert(h.name, h.value);
        }));
    ws.read_message_max(self->options_.max_message_size);
    websocket::response_type response;
    auto [hec] = co_await ws.async_handshake(response, target.host_header, target.path, kTuple);
    // The server did answer, but not with a protocol switch, so its HTTP status is more useful
    // than the error code.
    if (hec == websocket::error::upgrade_declined) {
      throw fail("the server answered " + std::to_string(response.result_int()) +
                 " instead of switching protocols");
    }
    if (hec) throw fail(describe(hec));
  }

  // The connection's single reader, running until a read fails or the connection is aborted. Every
  // failed read, a clean close included, goes through finish.
  static asio::awaitable<void> read_loop(std::shared_ptr<WebSocketCore> self) {
    beast::flat_buffer buf;
    for (;;) {
      auto [ec, n] = co_await self->ws_.async_read(buf, kTuple);
      if (ec) {
        self->finish(ec);
        co_return;
      }
      std::string message = beast::buffers_to_string(buf.data());
      // The next read appends to this buffer, so without emptying it the next message would begin
      // with this one.
      buf.consume(buf.size());
      if (self->aborted_) co_return;
      // Waits while the inbox is full, which pauses reading. Cancelling the inbox in abort ends
      // the wait with an error, and the loop leaves.
      auto [sec] = co_await self->inbox_.async_send(error_code{}, std::move(message), kTuple);
      if (sec) co_return;
    }
  }

  // Messages read before the end are handed out first, because the end marker queues behind them.
  static asio::awaitable<std::optional<std::string>> receive(std::shared_ptr<WebSocketCore> self) {
    // The marker can be taken from the inbox just once. Later calls repeat the same outcome from
    // this flag instead of waiting for something that will not come.
    if (self->end_seen_) co_return self->ended();
    if (self->aborted_) throw closed_error("receive");
    auto [ec, message] = co_await self->inbox_.async_receive(kTuple);
    if (!ec) co_return std::move(message);
    if (ec == asio::error::eof) {
      self->end_seen_ = true;
      co_return self->ended();
    }
    if (self->aborted_) throw closed_error("receive");
    // The caller gave up waiting; nothing was taken.
    throw boost::system::system_error(ec);
  }

  // The text lives in the coroutine's frame until the write ends, since the buffer passed to Beast
  // only points to it. The lock is released on leaving, also by an exception.
  static asio::awaitable<void> send(std::shared_ptr<WebSocketCore> self, std::string text) {
    if (self->aborted_ || self->close_started_ || self->reading_ended_) throw closed_error("send");
    auto acquire = WriteLock::acquire(self);
    WriteLock lock = co_await std::move(acquire);
    self->ws_.text(true);
    auto [ec, n] = co_await self->ws_.async_write(asio::buffer(text), kTuple);
    if (ec) throw WebSocketError("Failed to send on WebSocket: " + describe(ec));
  }

  static asio::awaitable<void> close(std::shared_ptr<WebSocketCore> self, std::uint16_t code,
                                     std::string reason) {
    if (self->aborted_) throw closed_error("close");
    // Closed by the peer (or broken) already, or a close is under way.
    if (self->reading_ended_ || self->close_started_) co_return;
    // Set before waiting for the lock, so that new sends are refused at once and a second close
    // returns, while writes already waiting keep their turn.
    self->close_started_ = true;
    auto acquire = WriteLock::acquire(self);
    WriteLock lock = co_await std::move(acquire);
    websocket::close_reason why(static_cast<websocket::close_code>(code));
    why.reason = reason;
    auto [ec] = co_await self->ws_.async_close(why, kTuple);
    // Done before the error check, because the peer's frame may have arrived even when this
    // operation reports an error.
    self->note_peer_close();
    // The reader may take the peer's close frame and finish the teardown
    // itself; this operation then ends as "aborted" with the work done.
    if (ec && ec != asio::error::operation_aborted && ec != websocket::error::closed) {
      throw WebSocketError("Failed to close WebSocket: " + describe(ec));
    }
  }

  // The spawned loop owns a reference to the core, so the core lives until reading ends. Dropping
  // the handle therefore has to abort the connection, not just let go of its pointer.
  void start_reading() { asio::co_spawn(strand_, read_loop(shared_from_this()), asio::detached); }

  // Drops the connection without a closing handshake.
  void abort() {
    // Set first, so that operations woken by the steps below report a closed connection and not a
    // cancelled wait.
    aborted_ = true;
    error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
    inbox_.cancel();
    write_lock_.cancel();
  }

  // Readable without the strand because the value is atomic; -1 stands for no code received.
  std::optional<std::uint16_t> peer_close_code() const {
    int code = peer_close_code_.load();
    if (code < 0) return std::nullopt;
    return static_cast<std::uint16_t>(code);
  }

 private:
  // One write (message or close frame) at a time: a one-slot channel used as a lock.
  class WriteLock {
   public:
    // Sending into the channel takes the lock: with the slot empty it completes at once, otherwise
    // it waits until the holder empties it. A failed wait is reported as a closed connection after
    // abort, and as the plain error otherwise.
    static asio::awaitable<WriteLock> acquire(std::shared_ptr<WebSocketCore> core) {
      auto [ec] = co_await core->write_lock_.async_send(error_code{}, kTuple);
      if (ec) {
        if (core->aborted_) throw closed_error("write");
        throw boost::system::system_error(ec);
      }
      co_return WriteLock(core.get());
    }
    // The moved-from lock holds null, so the slot is released once and not twice.
    WriteLock(WriteLock&& other) noexcept : core_(std::exchange(other.core_, nullptr)) {}
    WriteLock& operator=(WriteLock&&) = delete;
    ~WriteLock() {
      // Taking the item out frees the slot and lets the next waiting writer in.
      if (core_) core_->write_lock_.try_receive([](error_code) {});
    }

   private:
    explicit WriteLock(WebSocketCore* core) : core_(core) {}
    // Not an owner: the operation that holds the lock also holds a shared_ptr to the core, which
    // outlives it.
    WebSocketCore* core_;
  };

  static WebSocketError closed_error(const char* what) {
    return WebSocketError(std::string("Failed to ") + what + " on WebSocket: the connection is closed");
  }

  // An empty failure_ means an orderly end and gives nullopt; otherwise each call throws the
  // recorded cause again.
  std::optional<std::string> ended() const {
    if (!failure_.empty()) throw WebSocketError("WebSocket connection failed: " + failure_);
    return std::nullopt;
  }

  // The peer's close frame, whichever operation read it.
  void note_peer_close() {
    if (ws_.reason().code != websocket::close_code::none)
      peer_close_code_ = static_cast<int>(ws_.reason().code);
  }

  void finish(const error_code& ec) {
    reading_ended_ = true;
    note_peer_close();
    // A read error counts as a failure only when neither side had begun to end the connection;
    // after a local close or abort it is expected.
    if (ec != websocket::error::closed && !aborted_ && !close_started_) {
      failure_ = describe(ec);
    }
    // The end goes behind every message already read. No handler state: the
    // channel must not keep this object alive.
    if (!aborted_) inbox_.async_send(asio::error::eof, std::string(), [](error_code) {});
  }

  // Declared first because the stream and both channels are built from it. Likewise options_ comes
  // after inbox_, whose size is read before the options are moved.
  Strand strand_;
  websocket::stream<beast::tcp_stream> ws_;
  asio::experimental::channel<void(error_code, std::string)> inbox_;
  asio::experimental::channel<void(error_code)> write_lock_;
  WebSocketOptions options_;
  bool aborted_ = false;
  bool close_started_ = false;
  bool reading_ended_ = false;
  bool end_seen_ = false;
  std::string failure_;
  std::atomic<int> peer_close_code_{-1};
};

}  // namespace detail

asio::awaitable<WebSocket> WebSocket::connect(asio::any_io_executor executor, std::string url,
                                              WebSocketOptions options) {
  Target target = parse_url(url);
  // Checked before the core exists, so a bad header is reported without any network traffic.
  for (const auto& h : options.headers) validate_header(h);
  auto core = std::make_shared<detail::WebSocketCore>(std::move(executor), std::move(options));
  co_await asio::co_spawn(core->strand(), detail::WebSocketCore::open(core, std::move(target)),
                          asio::use_awaitable);
  core->start_reading();
  co_return WebSocket(std::move(core));
}

WebSocket::WebSocket(std::shared_ptr<detail::WebSocketCore> core) : core_(std::move(core)) {}

WebSocket& WebSocket::operator=(WebSocket&& other) noexcept {
  if (this != &other) {
    // The connection held so far is dropped before the other one is taken over; the check above
    // keeps self-assignment from closing it.
    abort();
    core_ = std::move(other.core_);
  }
  return *this;
}

WebSocket::~WebSocket() { abort(); }

// Posts the teardown and returns without waiting, so it can run from a destructor on any thread. A
// handle that was moved from or already aborted does nothing.
void WebSocket::abort() {
  if (!core_) return;
  auto core = std::move(core_);
  // Copied out first, since core is moved into the handler in the next call.
  auto strand = core->strand();
  asio::post(strand, [core = std::move(core)] { core->abort(); });
}

namespace {

[[noreturn]] void moved_from() { throw WebSocketError("WebSocket handle has been moved from"); }

// The operations run on the connection's strand and hold the connection
// itself, not the handle: the handle may move or go while they wait.
asio::awaitable<void> send_on(std::shared_ptr<detail::WebSocketCore> core, std::string text) {
  if (!core) moved_from();
  // Taken beforehand, as the order in which the arguments below are evaluated, one of them
  // emptying core, is not fixed.
  auto strand = core->strand();
  co_await asio::co_spawn(strand, detail::WebSocketCore::send(std::move(core), std::move(text)),
                          asio::use_awaitable);
}

asio::awaitable<std::optional<std::string>> receive_on(std::shared_ptr<detail::WebSocketCore> core) {
  if (!core) moved_from();
  auto strand = core->strand();
  co_return co_await asio::co_spawn(strand, detail::WebSocketCore::receive(std::move(core)),
                                    asio::use_awaitable);
}

asio::awaitable<void> close_on(std::shared_ptr<detail::WebSocketCore> core, std::uint16_t code,
                               std::string reason) {
  if (!core) moved_from();
  auto strand = core->strand();
  co_await asio::co_spawn(strand, detail::WebSocketCore::close(std::move(core), code, std::move(reason)),
                          asio::use_awaitable);
}

}  // namespace

// Not a coroutine itself, so core_ is copied at the call and not at the first await. An empty
// handle throws once the result is awaited.
asio::awaitable<void> WebSocket::send_text(std::string text) { return send_on(core_, std::move(text)); }

asio::awaitable<std::optional<std::string>> WebSocket::receive() { return receive_on(core_); }

asio::awaitable<void> WebSocket::close(std::uint16_t code, std::string reason) {
  return close_on(core_, code, std::move(reason));
}

std::optional<std::uint16_t> WebSocket::peer_close_code() const {
  if (!core_) return std::nullopt;
  return core_->peer_close_code();
}

}  // namespace nyx::net
