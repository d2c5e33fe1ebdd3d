/*
 * Runs a scripted HTTP and WebSocket server on loopback and records what clients send to it. An
 * accept thread gives each connection its own thread, which loops through reading a request,
 * recording it, picking a route and writing the answer. A TLS connection adds a second thread, so
 * the HTTP code only handles plain bytes. Routes, records and counters sit behind one mutex, whose
 * condition variable wakes tests waiting on a count; the connection table has its own mutex.
 * Destruction sets the stop flag first, then wakes and joins the threads.
 */
#include "testing/http_server.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/error.hpp"
#include "base/text/ascii_case.hpp"
#include "testing/self_signed_cert.hpp"

namespace nyx::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Gives the lowercase hexadecimal size that opens an HTTP chunk, so 255 becomes "ff" and 4096
// becomes "1000". A 64-bit size needs at most 16 digits, well within the buffer.
std::string hex(std::size_t n) {
  char buf[32];
  int len = std::snprintf(buf, sizeof buf, "%zx", n);
  return std::string(buf, static_cast<std::size_t>(len));
}

// An HTTP route answers from `handler` if it has one and otherwise from `queue`, where `next`
// counts the answers already given. A WebSocket route uses only `websocket_handler`, which may be
// empty to mean echo.
struct Route {
  std::string method;  // empty: any
  std::string path;
  std::vector<Response> queue;
  std::size_t next = 0;
  Handler handler;
  bool is_websocket = false;
  WebSocketHandler websocket_handler;
};

}  // namespace

// Returns a copy of the value. An absent header gives nullopt, which stays distinct from a header
// present with an empty value.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (text::equals_ignoring_ascii_case(n, name)) return v;
  }
  return std::nullopt;
}

// Appends without looking for an existing field of that name, so adding one twice sends both.
// Returns the same object so calls can be chained.
Response& Response::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Response Response::text(int status, std::string body, std::string content_type) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.header("Content-Type", std::move(content_type));
  return r;
}

Response Response::json(int status, std::string body) {
  return text(status, std::move(body), "application/json");
}

// Leaves the framing on Auto, which send() turns into chunked when there are pieces and into a
// Content-Length of 0 when the list is empty.
Response Response::streamed(std::vector<Chunk> chunks, std::string content_type) {
  Response r;
  r.chunks = std::move(chunks);
  r.header("Content-Type", std::move(content_type));
  return r;
}

Response Response::sse(const std::vector<SseEvent>& events, std::chrono::milliseconds delay) {
  std::vector<std::string> pieces;
  pieces.reserve(events.size());
  for (const auto& e : events) pieces.push_back(e.wire());
  return sse_raw(std::move(pieces), delay);
}

Response Response::sse_raw(std::vector<std::string> pieces, std::chrono::milliseconds delay) {
  Response r;
  // Set explicitly because Auto would choose Content-Length for an empty list of pieces. This way
  // a stream without events is still chunked and consists of the final zero-size chunk alone.
  r.framing = Framing::Chunked;
  r.header("Content-Type", "text/event-stream");
  r.header("Cache-Control", "no-cache");
  for (auto& p : pieces) r.chunks.push_back(Chunk{std::move(p), delay, nullptr});
  return r;
}

// Joining the pieces gives `data` back whatever the offsets are: those past the end are clamped,
// and those that don't move forward are skipped. For "abcdef" with offsets 2, 2 and 9, the first
// cuts "ab", the second is skipped, and 9 becomes 6 and cuts "cdef", leaving no tail.
std::vector<Chunk> split_at(std::string_view data, const std::vector<std::size_t>& offsets,
                            std::chrono::milliseconds delay) {
  std::vector<Chunk> out;
  std::size_t start = 0;
  for (std::size_t off : offsets) {
    off = std::min(off, data.size());
    if (off <= start) continue;
    out.push_back(Chunk{std::string(data.substr(start, off - start)), delay, nullptr});
    start = off;
  }
  if (start < data.size()) out.push_back(Chunk{std::string(data.substr(start)), delay, nullptr});
  return out;
}

std::vector<Chunk> split_every(std::string_view data, std::size_t size, std::chrono::milliseconds delay) {
  // A size of zero would never advance `start`, and the loop would add empty pieces without end.
  if (size == 0) throw Error("split_every needs a piece size above zero");
  std::vector<Chunk> out;
  // substr() stops at the end of the data, so "abcdefg" with size 3 gives "abc", "def" and "g".
  // Empty data gives no pieces at all.
  for (std::size_t start = 0; start < data.size(); start += size) {
    out.push_back(Chunk{std::string(data.substr(start, size)), delay, nullptr});
  }
  return out;
}

// One thread per connection with blocking I/O: simple to follow, cheap to
// compile, and a test server never has many connections at once.
class HttpServer::Impl {
 public:
  explicit Impl(Options options) : tls_(options.tls) {
    if (tls_) {
      SelfSignedCert cert;
      if (options.identity) {
        cert = {options.identity->first, options.identity->second};
      } else {
        cert = make_self_signed_cert();
      }
      cert_pem_ = cert.cert_pem;
      ssl_.reset(SSL_CTX_new(TLS_server_method()));
      // The length -1 makes OpenSSL measure the text up to its terminating null. The BIO reads the
      // string's memory in place, so `cert` has to outlive it.
      std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new_mem_buf(cert.cert_pem.data(), -1),
                                                         &BIO_free);
      std::unique_ptr<X509, decltype(&X509_free)> x509(
          PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr), &X509_free);
      std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new_mem_buf(cert.key_pem.data(), -1), &BIO_free);
      std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
          PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
      // The context takes its own references to the certificate and the key, so the smart pointers
      // here can release theirs when the block ends.
      if (!ssl_ || !x509 || !key || SSL_CTX_use_certificate(ssl_.get(), x509.get()) != 1 ||
          SSL_CTX_use_PrivateKey(ssl_.get(), key.get()) != 1) {
        throw Error("Failed to set up TLS for the test server");
      }
      if (options.client_ca_pem) {
        std::unique_ptr<BIO, decltype(&BIO_free)> ca_bio(BIO_new_mem_buf(options.client_ca_pem->data(), -1),
                                                         &BIO_free);
        std::unique_ptr<X509, decltype(&X509_free)> ca(
            PEM_read_bio_X509(ca_bio.get(), nullptr, nullptr, nullptr), &X509_free);
        if (!ca || X509_STORE_add_cert(SSL_CTX_get_cert_store(ssl_.get()), ca.get()) != 1) {
          throw Error("Failed to trust the client authority of the test server");
        }
        // SSL_VERIFY_PEER alone would still let in a client that presents no certificate; the
        // second flag makes that handshake fail.
        SSL_CTX_set_verify(ssl_.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
      }
    }
    // Port 0 lets the system choose a free port. The real number is known only after bind(), so
    // it's read back from the acceptor below.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Started last because the thread uses the acceptor, the TLS context and the stop flag at
    // once. The port and the certificate are set by now and don't change afterwards, which is why
    // they're read without a lock.
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~Impl() {
    // Must be set before the shutdown: the accept loop checks the flag when accept() returns, and
    // would otherwise go round again and never be joined.
    stopping_ = true;
    // Wakes the blocked accept() and every connection's blocked read.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    // Joined before the table is walked, so no new connection can be added behind the loops below.
    accept_thread_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(conn_mu_);
      for (auto& [id, conn] : conns_) ::shutdown(conn.fd, SHUT_RDWR);
      // The threads are moved out so they can be joined without conn_mu_. Each connection takes
      // that mutex as its last step, and joining while holding it would deadlock.
      for (auto& [id, conn] : conns_) threads.push_back(std::move(conn.thread));
    }
    for (auto& t : threads) t.join();
  }

  // Entry in the connection table, guarded by conn_mu_. `fd` is only borrowed for shutting the
  // socket down; the socket object belongs to the connection's thread.
  struct Conn {
    int fd = -1;
    std::thread thread;
    bool done = false;
  };

  void accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket sock(ioc_);
      acceptor_.accept(sock, ec);
      if (stopping_) return;
      if (ec) continue;
      // Finished threads are collected only here and in the destructor, so one that ended after
      // the last accept stays in the table until then.
      reap_finished();
      std::size_t id;
      {
        std::lock_guard lock(mu_);
        // Counting up before use makes the first connection number 1. The same number is the key
        // in conns_ and the `connection` of each recorded request.
        id = ++connections_;
      }
      cv_.notify_all();
      // Turns off Nagle's algorithm so that small pieces leave at once instead of being held back
      // and merged. A failure here is ignored.
      sock.set_option(tcp::no_delay(true), ec);
      // Held until the thread handle is stored. A connection that ends at once has to wait for
      // this mutex before it sets `done`, so reap_finished() can't see a finished entry without
      // its thread.
      std::lock_guard lock(conn_mu_);
      Conn& conn = conns_[id];
      // Read before the socket is moved into the lambda, since a moved-from socket no longer holds
      // the descriptor.
      conn.fd = sock.native_handle();
      conn.thread = std::thread([this, id, s = std::move(sock)]() mutable { connection(std::move(s), id); });
    }
  }

  // Moves the finished threads out of the table under the lock and joins them after releasing it.
  // Setting `done` is a connection's last real step, so these joins are short.
  void reap_finished() {
    std::vector<std::thread> finished;
    {
      std::lock_guard lock(conn_mu_);
      for (auto it = conns_.begin(); it != conns_.end();) {
        if (it->second.done) {
          finished.push_back(std::move(it->second.thread));
          it = conns_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& t : finished) t.join();
  }

  void connection(tcp::socket sock, std::size_t id) {
    // OpenSSL writes with write(); a vanished client must give EPIPE, not a
    // process-killing signal. SIGPIPE from a write is sent to this thread only.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    try {
      if (ssl_) {
        tls_connection(std::move(sock), id);
      } else {
        serve(sock, sock.native_handle(), id);
      }
    } catch (const std::exception&) {
      // A broken connection ends only itself.
    }
    std::lock_guard lock(conn_mu_);
    // Tells reap_finished() that this thread can be joined. It's also reached after an exception,
    // because the catch above swallows it.
    conns_[id].done = true;
  }

  // TLS is terminated here and the plain bytes are served over a socket pair,
  // so the HTTP side is written (and compiled) once. OpenSSL works on the
  // socket directly, so poll() and SSL_has_pending() together see every byte.
  void tls_connection(tcp::socket sock, std::size_t id) {
    int raw = sock.native_handle();
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ssl_.get()), &SSL_free);
    // The handshake blocks this connection's thread only. If it fails, for example because a
    // required client certificate is missing, returning destroys the socket and closes the
    // connection.
    if (!ssl || SSL_set_fd(ssl.get(), raw) != 1 || SSL_accept(ssl.get()) != 1) return;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    tcp::socket inner(ioc_);
    boost::system::error_code ec;
    // From here `inner` owns pair[0] and closes it, while pair[1] stays a bare descriptor closed
    // by hand at the end. If the assignment fails, neither end has an owner yet, so both are
    // closed here.
    inner.assign(tcp::v4(), pair[0], ec);
    if (ec) {
      ::close(pair[0]);
      ::close(pair[1]);
      return;
    }
    // Serves HTTP on one end of the pair while this thread moves bytes at the other. Shutting down
    // pair[0] afterwards gives pump() an end of stream, but only after the bytes already written,
    // so the last answer still gets through.
    std::thread plain([&] {
      serve(inner, pair[0], id);
      ::shutdown(pair[0], SHUT_RDWR);
    });
    // When the client leaves, pump() returns and the shutdown of pair[1] reaches the serving side
    // as a hang-up. That is how wait_present() notices a vanished TLS client, since it watches
    // pair[0] and not the real socket.
    pump(ssl.get(), raw, pair[1]);
    ::shutdown(pair[1], SHUT_RDWR);
    ::shutdown(raw, SHUT_RDWR);
    plain.join();
    ::close(pair[1]);
  }

  // Copies bytes both ways between the TLS client and the plain side until
  // either end closes.
  static void pump(SSL* ssl, int raw, int plain) {
    char buf[16384];
    for (;;) {
      // OpenSSL may already hold bytes it has taken off the socket. poll() can't see those and
      // could sleep forever, so they are read first without polling.
      bool from_client = SSL_has_pending(ssl) == 1;
      bool from_plain = false;
      if (!from_client) {
        pollfd fds[2] = {{raw, POLLIN, 0}, {plain, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        // Any event counts, including hang-up and error, so that the read below runs into the end
        // of the stream and stops the loop.
        from_client = fds[0].revents != 0;
        from_plain = fds[1].revents != 0;
      }
      if (from_client) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) return;
        // send() may accept only part of the data, hence the loop. SSL_write() below needs none,
        // because on a blocking socket it writes everything unless partial writes are enabled.
        for (int off = 0; off < n;) {
          ssize_t put = ::send(plain, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
          if (put <= 0) return;
          off += static_cast<int>(put);
        }
      }
      if (from_plain) {
        ssize_t got = ::recv(plain, buf, sizeof buf, 0);
        if (got <= 0) return;
        if (SSL_write(ssl, buf, static_cast<int>(got)) <= 0) return;
      }
    }
  }

  // Handles one request after another until the client leaves or an answer ends the connection.
  // `fd` is the descriptor behind `stream`, used for polling and shutdown.
  template <class Stream>
  void serve(Stream& stream, int fd, std::size_t id) {
    // Lives across requests because a read may take in the start of the next pipelined request,
    // which the next round needs. The parser is good for one message and is made anew each time.
    beast::flat_buffer buf;
    for (;;) {
      boost::system::error_code ec;
      http::request_parser<http::string_body> parser;
      // Raises Beast's default limit for request bodies, which is 1 MiB, to 1 GiB so tests can
      // upload large ones.
      parser.body_limit(std::uint64_t{1} << 30);
      // The header is read on its own because a client that sent "Expect: 100-continue" may hold
      // its body back until the interim answer arrives. Reading the whole request in one go could
      // leave both sides waiting.
      http::read_header(stream, buf, parser, ec);
      if (ec) return;
      if (text::equals_ignoring_ascii_case(parser.get()[http::field::expect], "100-continue") &&
          !write(stream, "HTTP/1.1 100 Continue\r\n\r\n")) {
        return;
      }
      http::read(stream, buf, parser, ec);
      if (ec) return;
      http::request<http::string_body> req = parser.release();

      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      // "/a?b=1" gives "/a". Without a question mark find() returns npos, and substr() then keeps
      // the whole target.
      rec.path = rec.target.substr(0, rec.target.find('?'));
      for (const auto& f : req)
        rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      rec.body = req.body();
      rec.connection = id;

      if (websocket::is_upgrade(req)) {
        if (std::optional<WebSocketHandler> ws = websocket_route(rec)) {
          // The session takes over the stream, so the connection ends with it and doesn't go back
          // to HTTP.
          websocket_session(stream, req, *ws);
          return;
        }
      }
      Response resp = answer(rec);
      if (!send(stream, fd, resp, req.keep_alive(), rec.method == "HEAD")) {
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
    }
  }

  // Records the request and picks its answer.
  Response answer(const RecordedRequest& rec) {
    // The handler is copied out and called after mu_ is released. It may therefore call server
    // methods such as requests(), which lock the same mutex, and a slow one doesn't hold up other
    // connections.
    Handler handler;
    std::optional<Response> picked;
    {
      std::lock_guard lock(mu_);
      records_.push_back(rec);
      if (Route* r = find_route(rec.method, rec.path, false)) {
        if (r->handler) {
          handler = r->handler;
        } else {
          // The index stops at the last entry: with two responses, successive requests use entries
          // 0, 1, 1 and so on.
          picked = r->queue[std::min(r->next, r->queue.size() - 1)];
          ++r->next;
        }
      }
    }
    cv_.notify_all();
    if (handler) {
      try {
        // The request is already recorded and announced at this point, so wait_for_requests() can
        // return while the handler is still running.
        return handler(rec);
      } catch (const std::exception& e) {
        return Response::text(500, std::string("handler failed: ") + e.what());
      }
    }
    if (picked) return std::move(*picked);
    return Response::text(404, "no route for " + rec.method + " " + rec.path);
  }

  // The optional tells "no such route" apart from a route with an empty handler, which means echo.
  // The handler is copied so the session can run without mu_.
  std::optional<WebSocketHandler> websocket_route(const RecordedRequest& rec) {
    std::optional<WebSocketHandler> out;
    {
      std::lock_guard lock(mu_);
      records_.push_back(rec);
      if (Route* r = find_route(rec.method, rec.path, true)) out = r->websocket_handler;
    }
    cv_.notify_all();
    return out;
  }

  // Under mu_. A route for the exact method wins over one for any method.
  Route* find_route(std::string_view method, std::string_view path, bool is_websocket) {
    Route* any = nullptr;
    for (auto& r : routes_) {
      if (r.path != path || r.is_websocket != is_websocket) continue;
      if (r.method == method) return &r;
      if (r.method.empty() || is_websocket) any = &r;
    }
    return any;
  }

  // Replaces a route with the same method, path and kind, so no duplicates build up. The whole
  // entry is replaced, which starts a response sequence again from its first answer.
  void add_route(Route route) {
    std::lock_guard lock(mu_);
    for (auto& r : routes_) {
      if (r.method == route.method && r.path == route.path && r.is_websocket == route.is_websocket) {
        r = std::move(route);
        return;
      }
    }
    routes_.push_back(std::move(route));
  }

  template <class Stream>
  static bool write(Stream& stream, std::string_view data) {
    boost::system::error_code ec;
    asio::write(stream, asio::buffer(data), ec);
    return !ec;
  }

  // Writes `resp`; false when the connection must end (cut, closed, abandoned).
  // The answer to a HEAD is the head alone, with the framing a GET would have:
  // body bytes after it would be read as the start of the next answer.
  template <class Stream>
  bool send(Stream& stream, int fd, const Response& resp, bool keep_alive, bool head_only) {
    if (resp.hold && !wait_gate(*resp.hold, fd)) return abandon();

    Framing framing = resp.framing;
    if (framing == Framing::Auto) framing = resp.chunks.empty() ? Framing::ContentLength : Framing::Chunked;
    std::vector<Chunk> whole;
    // A plain body becomes a single piece, so the loop below serves both forms.
    if (resp.chunks.empty()) whole.push_back(Chunk{resp.body, {}, nullptr});
    const std::vector<Chunk>& pieces = resp.chunks.empty() ? whole : resp.chunks;
    std::size_t total = 0;
    // Repeats count in full: a piece of 1000 bytes sent 3 times adds 3000 to the Content-Length.
    for (const auto& p : pieces) total += p.data.size() * p.repeat;

    bool close = resp.close || !keep_alive || framing == Framing::UntilClose;
    std::string head = "HTTP/1.1 " + std::to_string(resp.status) + " ";
    std::string_view reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(resp.status)));
    head += reason == "<unknown-status>" ? std::string_view("Status") : reason;
    head += "\r\n";
    for (const auto& [n, v] : resp.headers) head += n + ": " + v + "\r\n";
    // Either header in the response suppresses both generated ones. It doesn't change how the body
    // is written, which still follows `framing`.
    bool own_framing =
        !find_header(resp.headers, "Content-Length") && !find_header(resp.headers, "Transfer-Encoding");
    if (own_framing && framing == Framing::ContentLength)
      head += "Content-Length: " + std::to_string(total) + "\r\n";
    if (own_framing && framing == Framing::Chunked) head += "Transfer-Encoding: chunked\r\n";
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    if (!write(stream, head)) return abandon();
    if (head_only) return !close;

    std::size_t sent = 0;
    // A cut at 0 sends the head and no body. Cuts return false directly, without abandon(),
    // because the script asked for them and the client didn't leave.
    if (resp.cut_after && *resp.cut_after == 0) return false;
    for (const auto& piece : pieces) {
      // The delay and the gate apply once per piece, before its first copy, and not again between
      // repeats.
      if (piece.delay.count() > 0 && !wait_present(fd, piece.delay)) return abandon();
      if (piece.hold && !wait_gate(*piece.hold, fd)) return abandon();
      // An empty piece written as a chunk would be "0\r\n\r\n", which is the mark that ends a
      // chunked body.
      if (piece.data.empty()) continue;
      for (std::size_t n = 0; n < piece.repeat; ++n) {
        std::string_view data = piece.data;
        bool cut = false;
        // `sent` counts body bytes without chunk framing. With a cut after 5 and the pieces "abc"
        // and "def", the second would reach 6, so only "de" goes out, under a chunk size of 3.
        // Reaching the mark exactly also cuts, which leaves out the final chunk.
        if (resp.cut_after && sent + data.size() >= *resp.cut_after) {
          data = data.substr(0, *resp.cut_after - sent);
          cut = true;
        }
        std::string wire;
        if (framing == Framing::Chunked) {
          wire = hex(piece.data.size()) + "\r\n";
          wire += data;
          if (data.size() == piece.data.size()) wire += "\r\n";
        } else {
          wire = data;
        }
        if (!write(stream, wire)) return abandon();
        sent += data.size();
        if (cut) return false;
      }
    }
    if (framing == Framing::Chunked && !write(stream, "0\r\n\r\n")) return abandon();
    return !close;
  }

  // Counts an answer that couldn't be completed and returns false so that send() can end with it
  // in one statement. Waits broken off by the server's own shutdown are counted too.
  bool abandon() {
    {
      std::lock_guard lock(mu_);
      ++abandoned_;
    }
    cv_.notify_all();
    return false;
  }

  // Waits `d` while watching the peer; false when the peer closed or reset the
  // connection first (or the server is stopping). Data from the peer (a
  // pipelined request) is left unread and ends the watch.
  bool wait_present(int fd, std::chrono::milliseconds d) {
    auto deadline = std::chrono::steady_clock::now() + d;
    bool watching = true;
    for (;;) {
      if (stopping_) return false;
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      // Unread data would make every poll() return at once and turn this loop into a spin, so the
      // rest of the time is slept away.
      if (!watching) {
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
        continue;
      }
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      // Waits in slices of at most 50 ms so that a stopping server is noticed soon, however long
      // the delay is.
      int n = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 50)));
      if (n <= 0) continue;
      // POLLRDHUP also reports a client that has closed only its sending side, so such a client
      // counts as gone.
      if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return false;
      char c;
      // Peeking leaves the byte in place for the next request's read. A result of 0 means the peer
      // closed in an orderly way.
      ssize_t got = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (got == 0) return false;
      if (got < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (got > 0) watching = false;
    }
  }

  // False when the peer went away before the gate opened.
  bool wait_gate(const Gate& gate, int fd) {
    // Checks the gate about every 2 ms rather than blocking on it, so that a departed client or a
    // stopping server still ends the wait.
    while (!gate.released()) {
      if (!wait_present(fd, std::chrono::milliseconds(2))) return false;
    }
    return !stopping_;
  }

  template <class Stream>
  void websocket_session(Stream& stream, const http::request<http::string_body>& req,
                         const WebSocketHandler& handler) {
    // Wraps the caller's stream by reference. The upgrade request has already been read from it,
    // which is why accept() is given `req`.
    websocket::stream<Stream&> ws(stream);
    // Beast calls this from within its read operations on this same thread. mu_ must therefore not
    // be held around ws.read() or ws.close(), and a pong is counted only once one of them takes it
    // in.
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      {
        std::lock_guard lock(mu_);
        ++ws_stats_.pongs;
      }
      cv_.notify_all();
    });
    boost::system::error_code ec;
    ws.accept(req, ec);
    if (ec) return;
    {
      std::lock_guard lock(mu_);
      ++ws_stats_.sessions;
    }
    beast::flat_buffer buf;
    for (;;) {
      ws.read(buf, ec);
      if (ec) {
        // Only a completed close handshake has a code to record; a dropped connection just ends
        // the session.
        if (ec == websocket::error::closed) {
          std::lock_guard lock(mu_);
          ws_stats_.close_codes.push_back(static_cast<int>(ws.reason().code));
        }
        cv_.notify_all();
        return;
      }
      std::string message = beast::buffers_to_string(buf.data());
      // read() appends to the buffer, so without this the next message would begin with the
      // previous one.
      buf.consume(buf.size());
      {
        std::lock_guard lock(mu_);
        ws_stats_.received.push_back(message);
      }
      cv_.notify_all();
      WebSocketReply reply = handler ? handler(message) : WebSocketReply{{message}, false, false};
      ws.text(true);
      for (const auto& m : reply.messages) {
        ws.write(asio::buffer(m), ec);
        if (ec) return;
      }
      if (reply.ping) {
        ws.ping({}, ec);
        if (ec) return;
      }
      if (reply.close) {
        // Sends our close frame and reads until the client's answer.
        ws.close(websocket::close_code::normal, ec);
        return;
      }
    }
  }

  template <class Pred>
  bool wait(std::chrono::milliseconds timeout, Pred pred) const {
    // `pred` runs with mu_ held. It has to read the members directly, because calling a public
    // method that locks mu_ would deadlock.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, pred);
  }

  // Needed to construct the sockets but never run, since all I/O here is blocking. It's declared
  // before the acceptor so that it outlives it.
  asio::io_context ioc_;
  tcp::acceptor acceptor_{ioc_};
  bool tls_ = false;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ssl_{nullptr, &SSL_CTX_free};
  std::string cert_pem_;
  std::uint16_t port_ = 0;
  std::thread accept_thread_;
  std::atomic<bool> stopping_{false};

  // Guards conns_ and its entries. It is never held together with mu_, so there is no lock order
  // to keep.
  std::mutex conn_mu_;
  std::map<std::size_t, Conn> conns_;

  // Guards the routes, records, counters and WebSocket statistics below; cv_ is notified when one
  // of the awaited values changes.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Route> routes_;
  std::vector<RecordedRequest> records_;
  std::size_t connections_ = 0;
  std::size_t abandoned_ = 0;
  WebSocketStats ws_stats_;
};

HttpServer::HttpServer() : HttpServer(Options{}) {}
HttpServer::HttpServer(Options options) : impl_(std::make_unique<Impl>(options)) {}
// Defined here because destroying the unique_ptr needs the complete Impl type, which the header
// only declares.
HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const { return impl_->port_; }

std::string HttpServer::url(std::string_view path) const {
  return std::string(impl_->tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port_) +
         std::string(path);
}

std::string HttpServer::ws_url(std::string_view path) const {
  return std::string(impl_->tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(impl_->port_) +
         std::string(path);
}

const std::string& HttpServer::certificate_pem() const { return impl_->cert_pem_; }

void HttpServer::route(std::string method, std::string path, Response response) {
  route_sequence(std::move(method), std::move(path), {std::move(response)});
}

void HttpServer::route_sequence(std::string method, std::string path, std::vector<Response> responses) {
  // answer() indexes with size() - 1, which would wrap round for an empty queue.
  if (responses.empty()) throw Error("route_sequence needs at least one response");
  Route r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.queue = std::move(responses);
  impl_->add_route(std::move(r));
}

void HttpServer::route(std::string method, std::string path, Handler handler) {
  Route r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.handler = std::move(handler);
  impl_->add_route(std::move(r));
}

void HttpServer::websocket(std::string path, WebSocketHandler handler) {
  Route r;
  // A fixed method lets a second call for the same path replace the first. The kind is compared as
  // well, so an ordinary GET route on that path stays in place.
  r.method = "GET";
  r.path = std::move(path);
  r.is_websocket = true;
  r.websocket_handler = std::move(handler);
  impl_->add_route(std::move(r));
}

std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->mu_);
  return impl_->records_;
}

std::size_t HttpServer::request_count() const {
  std::lock_guard lock(impl_->mu_);
  return impl_->records_.size();
}

bool HttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return impl_->records_.size() >= n; });
}

// wait_for_requests() compares with the current list, so its count starts again from zero.
// Connection counts and the positions in response sequences are kept.
void HttpServer::clear_requests() {
  std::lock_guard lock(impl_->mu_);
  impl_->records_.clear();
}

std::size_t HttpServer::connection_count() const {
  std::lock_guard lock(impl_->mu_);
  return impl_->connections_;
}

std::size_t HttpServer::abandoned_count() const {
  std::lock_guard lock(impl_->mu_);
  return impl_->abandoned_;
}

bool HttpServer::wait_for_abandoned(std::size_t n, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return impl_->abandoned_ >= n; });
}

WebSocketStats HttpServer::websocket_stats() const {
  std::lock_guard lock(impl_->mu_);
  return impl_->ws_stats_;
}

bool HttpServer::wait_for_websocket_messages(std::size_t n, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return impl_->ws_stats_.received.size() >= n; });
}

// `done` is called with mu_ held, possibly several times, so it should look only at the stats it's
// given and not call back into the server.
bool HttpServer::wait_for_websocket_stats(const std::function<bool(const WebSocketStats&)>& done,
                                          std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return done(impl_->ws_stats_); });
}

}  // namespace nyx::testing
