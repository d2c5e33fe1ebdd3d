#pragma once

// The libcurl side of HttpClient: one multi handle per client, driven by asio
// from a strand (sockets watched through CURLMOPT_SOCKETFUNCTION, curl's timer
// through CURLMOPT_TIMERFUNCTION). Every curl call runs on that strand;
// results reach callers by posting to their own executors.

#include <curl/curl.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "async/held_completion.hpp"
#include "net/http_client.hpp"

namespace nyx::net::detail {

namespace asio = boost::asio;

// A caller's completion handler with the executor it must run on (taken
// before type erasure: results are always posted there, never run inline).
// Should the caller's context shut down while a transfer holds it, the
// handler is destroyed with the context and the result dropped.
using HeadWaiter = async::HeldCompletion<void(std::exception_ptr, HttpResponse)>;
using ChunkWaiter = async::HeldCompletion<void(std::exception_ptr, std::optional<std::string>)>;

// A request made ready for curl: validated, defaults merged, proxy chosen.
struct TransferSettings {
  std::string method;
  std::string url;
  std::string host;
  HttpHeaders headers;
  std::string body;
  std::shared_ptr<const std::string> shared_body;  // sent instead of `body` when set
  std::optional<std::string> proxy;
  long timeout_ms = 0;
  bool follow_redirects = false;
  bool streaming = false;
  std::size_t stream_capacity = 16;
  std::size_t max_body_bytes = 0;
  std::optional<async::CancellationToken> cancel;
  // Shared by every request of a client.
  std::shared_ptr<const HttpClientOptions> client;

  const std::string& body_text() const { return shared_body ? *shared_body : body; }
};

struct SocketWatch;
class Transfer;

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  // The engine is torn down on its strand, whichever thread drops the last
  // handle: the teardown touches the socket watches and curl like any other
  // use of them.
  static std::shared_ptr<Engine> create(asio::any_io_executor executor);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const asio::strand<asio::any_io_executor>& strand() const { return strand_; }

  // On the strand.
  void start(const std::shared_ptr<Transfer>& transfer);
  void finish(const std::shared_ptr<Transfer>& transfer, std::exception_ptr error);
  // A waiting reader has data; it is handed over once curl returns, with
  // whatever else arrived in the same pass.
  void wake_later(std::shared_ptr<Transfer> transfer);
  void wake_readers();

  // An easy handle for a new transfer, and its return once the transfer is
  // gone; from any thread. A returned handle is reset and kept for the next
  // transfer: setting one up anew costs more than resetting it.
  CURL* take_handle();
  void give_back(CURL* easy);

 private:
  friend class Transfer;
  explicit Engine(asio::any_io_executor executor);

  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* engine, void* watch);
  static int on_timer(CURLM* multi, long timeout_ms, void* engine);
  void arm(const std::shared_ptr<SocketWatch>& watch);
  void forget(curl_socket_t socket);
  void act(curl_socket_t socket, int events);
  void collect_finished();

  asio::strand<asio::any_io_executor> strand_;
  CURLM* multi_ = nullptr;
  asio::steady_timer timer_;
  bool timeout_posted_ = false;  // an "act now" time-out is queued on the strand
  std::uint64_t pass_ = 0;       // curl calls that may deliver body data, counted
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
  std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
  std::vector<std::shared_ptr<Transfer>> waking_;
  std::mutex idle_mu_;
  std::vector<CURL*> idle_handles_;  // reset, in no transfer
};

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  // Throws HttpError when curl refuses the settings.
  Transfer(std::shared_ptr<Engine> engine, TransferSettings settings);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Starts the transfer. Completes with the whole response (whole-body mode)
  // or with the status and headers (streaming mode).
  template <class Token>
  auto async_begin(Token&& token) {
    return asio::async_initiate<Token, void(std::exception_ptr, HttpResponse)>(
        [self = shared_from_this()](auto handler) {
          auto executor = asio::get_associated_executor(handler, self->fallback_executor());
          auto slot = asio::get_associated_cancellation_slot(handler);
          self->begin(HeadWaiter(std::move(handler), std::move(executor)), slot);
        },
        token);
  }

  // The next body chunk (streaming mode); nothing at the end.
  template <class Token>
  auto async_read(Token&& token) {
    return asio::async_initiate<Token, void(std::exception_ptr, std::optional<std::string>)>(
        [self = shared_from_this()](auto handler) {
          auto executor = asio::get_associated_executor(handler, self->fallback_executor());
          // Data already here, or the end: posted from this thread at once,
          // without holding the handler or a trip to the strand.
          std::exception_ptr failure;
          std::optional<std::string> chunk;
          if (self->take_buffered(failure, chunk)) {
            asio::post(executor, asio::append(std::move(handler), failure, std::move(chunk)));
            return;
          }
          auto slot = asio::get_associated_cancellation_slot(handler);
          self->read(ChunkWaiter(std::move(handler), std::move(executor)), slot);
        },
        token);
  }

  // Aborts the transfer if it still runs (the reader walked away).
  void abandon();

  // The limit of a body read whole, and the error for passing it.
  std::size_t max_body_bytes() const { return settings_.max_body_bytes; }
  HttpError body_too_large() const;

 private:
  friend class Engine;
  struct AbortOnCancel;
  struct StopWaitOnCancel;

  asio::any_io_executor fallback_executor() const;
  void begin(HeadWaiter handler, asio::cancellation_slot slot);
  void read(ChunkWaiter handler, asio::cancellation_slot slot);
  bool take_next(std::exception_ptr& failure, std::optional<std::string>& chunk, bool& held_back);
  bool take_buffered(std::exception_ptr& failure, std::optional<std::string>& chunk);
  bool answer_from_buffer(std::unique_lock<std::mutex>& lock, ChunkWaiter& handler, bool& held_back);
  // On the strand.
  void cancel_read(std::uint64_t sequence);
  void deliver_head();
  bool drained() const;  // with stream_mu_ held
  void resume();
  void resume_held_back();
  void hand_over();
  std::exception_ptr failure_from(CURLcode code);
  void release_curl();  // the easy handle back to the engine, the lists freed

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* transfer);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* transfer);

  std::shared_ptr<Engine> engine_;
  TransferSettings settings_;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  curl_slist* resolve_list_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  // The reader's side of a streamed body: a read finds buffered data or the
  // end without a trip to the strand. Guards chunks_, chunk_waiter_,
  // read_sequence_, paused_, and the writes of finished_ and failure_ (the
  // strand reads those two without it).
  std::mutex stream_mu_;

  // The rest is touched on the strand only.
  std::uint16_t status_ = 0;
  std::vector<HttpHeader> header_lines_;  // of the answer being read
  HttpHeaders headers_;                   // of the final answer
  bool head_done_ = false;
  std::string whole_body_;
  std::deque<std::string> chunks_;
  bool paused_ = false;
  std::uint64_t back_pass_ = 0;  // the engine's pass that began the last chunk
  bool finished_ = false;
  std::exception_ptr failure_;
  std::exception_ptr refusal_;  // why on_body stopped the transfer
  async::CancellationToken::Registration cancel_registration_;
  std::optional<asio::any_io_executor> work_;  // keeps the engine's context running while active
  std::optional<HeadWaiter> head_waiter_;
  std::optional<ChunkWaiter> chunk_waiter_;
  std::uint64_t read_sequence_ = 0;
};

}  // namespace nyx::net::detail
