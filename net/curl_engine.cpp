#include "net/curl_engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <chrono>
#include <mutex>
#include <utility>

#include "base/log.hpp"
#include "base/text/trim.hpp"
#include "net/display_url.hpp"
#include "net/http_error.hpp"
#include "net/transfer_failure.hpp"

namespace nyx::net::detail {

namespace {

constexpr const char* kLogTarget = "nyx_net";

// curl's read size per transfer, and the most a streamed chunk grows to.
// Larger buffers were slower with many streams at once: a buffer per
// transfer and chunks that size spill out of the cache.
constexpr std::size_t kReadBytes = CURL_MAX_WRITE_SIZE;

// Idle easy handles an engine keeps: about as many as its transfers that run
// at once in a busy session; more are cleaned up.
constexpr std::size_t kIdleHandles = 8;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Runs the waiter's handler with `args` on its own executor, never inline:
// the caller may be inside a curl callback.
template <class Waiter, class... Args>
void complete(Waiter waiter, Args... args) {
  waiter.complete(std::move(args)...);
}

std::exception_ptr cancelled_error() {
  return std::make_exception_ptr(HttpError(HttpErrorKind::Cancelled, "request cancelled"));
}

}  // namespace

// One socket curl asked us to watch. The descriptor never owns the socket:
// curl closes it, after telling us with CURL_POLL_REMOVE.
struct SocketWatch {
  SocketWatch(const asio::strand<asio::any_io_executor>& strand, curl_socket_t fd)
      : socket(fd), descriptor(strand) {}
  ~SocketWatch() { release(); }

  void release() {
    closed = true;
    if (descriptor.is_open()) {
      boost::system::error_code ignored;
      descriptor.cancel(ignored);
      descriptor.release();
    }
  }

  curl_socket_t socket;
  asio::posix::stream_descriptor descriptor;
  int wanted = 0;
  bool reading = false;
  bool writing = false;
  bool closed = false;
};

// ---------------------------------------------------------------- Engine

Engine::Engine(asio::any_io_executor executor)
    : strand_(asio::make_strand(std::move(executor))), timer_(strand_) {
  global_init();
  multi_ = curl_multi_init();
  if (multi_ == nullptr) throw HttpError(HttpErrorKind::Other, "could not create the HTTP transfer engine");
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

std::shared_ptr<Engine> Engine::create(asio::any_io_executor executor) {
  std::unique_ptr<Engine> engine(new Engine(std::move(executor)));
  auto strand = engine->strand_;
  return std::shared_ptr<Engine>(engine.release(), [strand](Engine* last) {
    // Inline when already on the strand. Should the context be gone, the
    // handler is destroyed unrun and the engine with it (no thread runs then).
    asio::dispatch(strand, [owned = std::unique_ptr<Engine>(last)]() mutable { owned.reset(); });
  });
}

Engine::~Engine() {
  // No transfer is left (each holds the engine); what remains is the pool.
  // Its sockets leave epoll first, while curl still holds them open: once
  // curl has closed one, its number may already belong to another
  // transfer's socket, which a late release would take out of epoll.
  for (auto& [fd, watch] : sockets_) watch->release();
  sockets_.clear();
  timer_.cancel();
  for (CURL* easy : idle_handles_) curl_easy_cleanup(easy);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
  curl_multi_cleanup(multi_);
}

void Engine::start(const std::shared_ptr<Transfer>& transfer) {
  auto self = shared_from_this();
  if (!transfer->finished_ && transfer->settings_.cancel && transfer->settings_.cancel->is_cancelled()) {
    std::lock_guard lock(transfer->stream_mu_);
    transfer->finished_ = true;  // nothing was sent
    transfer->failure_ = cancelled_error();
  }
  if (transfer->finished_) {  // cancelled before it started
    if (transfer->head_waiter_) {
      complete(std::move(*transfer->head_waiter_), transfer->failure_, HttpResponse{});
      transfer->head_waiter_.reset();
    }
    return;
  }
  active_[transfer->easy_] = transfer;
  transfer->work_ = asio::prefer(strand_.get_inner_executor(), asio::execution::outstanding_work.tracked);
  const CURLMcode rc = curl_multi_add_handle(multi_, transfer->easy_);
  if (rc != CURLM_OK) {
    finish(transfer, std::make_exception_ptr(
                         HttpError(HttpErrorKind::Other,
                                   std::string("could not start the transfer: ") + curl_multi_strerror(rc))));
    return;
  }
  if (transfer->settings_.cancel) {
    // Runs on the cancelling thread: only hand the abort to the strand.
    transfer->cancel_registration_ =
        transfer->settings_.cancel->on_cancel([weak = std::weak_ptr<Transfer>(transfer)] {
          if (auto t = weak.lock()) {
            asio::post(t->engine_->strand(), [t] { t->engine_->finish(t, cancelled_error()); });
          }
        });
  }
}

void Engine::finish(const std::shared_ptr<Transfer>& transfer, std::exception_ptr error) {
  if (transfer->finished_) return;
  auto self = shared_from_this();
  Transfer& t = *transfer;
  std::optional<ChunkWaiter> reader;
  {
    std::lock_guard lock(t.stream_mu_);
    t.finished_ = true;
    t.failure_ = error;
    if (t.chunk_waiter_ && t.chunks_.empty()) {
      reader.emplace(std::move(*t.chunk_waiter_));
      t.chunk_waiter_.reset();
    }
  }
  if (active_.erase(t.easy_) > 0) curl_multi_remove_handle(multi_, t.easy_);
  t.work_.reset();
  t.cancel_registration_ = {};

  if (t.head_waiter_) {
    HeadWaiter handler = std::move(*t.head_waiter_);
    t.head_waiter_.reset();
    if (error) {
      complete(std::move(handler), error, HttpResponse{});
    } else {
      if (!t.head_done_) {
        long code = 0;
        curl_easy_getinfo(t.easy_, CURLINFO_RESPONSE_CODE, &code);
        t.status_ = static_cast<std::uint16_t>(code);
        t.head_done_ = true;
      }
      HttpResponse response{t.status_, t.headers_, std::move(t.whole_body_)};
      complete(std::move(handler), std::exception_ptr{}, std::move(response));
    }
  }
  if (reader) complete(std::move(*reader), error, std::optional<std::string>{});
}

int Engine::on_socket(CURL*, curl_socket_t socket, int what, void* engine, void* watch) {
  auto* self = static_cast<Engine*>(engine);
  if (what == CURL_POLL_REMOVE) {
    if (watch != nullptr) self->forget(socket);
    return 0;
  }
  std::shared_ptr<SocketWatch> w;
  if (auto it = self->sockets_.find(socket); it != self->sockets_.end()) {
    w = it->second;
  } else {
    w = std::make_shared<SocketWatch>(self->strand_, socket);
    boost::system::error_code ec;
    w->descriptor.assign(socket, ec);
    if (ec) {
      NYX_LOG(Error, kLogTarget, "cannot watch socket", {"error", ec.message()});
      return -1;
    }
    self->sockets_[socket] = w;
    curl_multi_assign(self->multi_, socket, w.get());
  }
  w->wanted = what;
  self->arm(w);
  return 0;
}

void Engine::forget(curl_socket_t socket) {
  auto it = sockets_.find(socket);
  if (it == sockets_.end()) return;
  it->second->release();
  curl_multi_assign(multi_, socket, nullptr);
  sockets_.erase(it);
}

void Engine::arm(const std::shared_ptr<SocketWatch>& watch) {
  using Wait = asio::posix::descriptor_base::wait_type;
  auto arm_one = [this, &watch](Wait wait, int want_flag, int select_flag, bool SocketWatch::*pending) {
    if (watch->closed || (watch->wanted & want_flag) == 0 || (*watch).*pending) return;
    (*watch).*pending = true;
    watch->descriptor.async_wait(wait, [weak = weak_from_this(), watch, select_flag, pending,
                                        want_flag](boost::system::error_code ec) {
      (*watch).*pending = false;
      auto self = weak.lock();
      if (!self || ec || watch->closed || (watch->wanted & want_flag) == 0) return;
      self->act(watch->socket, select_flag);
      self->arm(watch);
    });
  };
  arm_one(asio::posix::descriptor_base::wait_read, CURL_POLL_IN, CURL_CSELECT_IN, &SocketWatch::reading);
  arm_one(asio::posix::descriptor_base::wait_write, CURL_POLL_OUT, CURL_CSELECT_OUT, &SocketWatch::writing);
}

int Engine::on_timer(CURLM*, long timeout_ms, void* engine) {
  auto* self = static_cast<Engine*>(engine);
  if (timeout_ms <= 0) self->timer_.cancel();
  if (timeout_ms < 0) return 0;
  if (timeout_ms == 0) {
    // "As soon as possible", asked on every transfer's start: a post, as
    // arming a timer reprograms the reactor's timer with a system call; one
    // post however many ask before it runs. A timeout action that comes
    // early does no harm: curl acts on what is due.
    if (self->timeout_posted_) return 0;
    self->timeout_posted_ = true;
    asio::post(self->strand_, [weak = self->weak_from_this()] {
      if (auto s = weak.lock()) {
        s->timeout_posted_ = false;
        s->act(CURL_SOCKET_TIMEOUT, 0);
      }
    });
    return 0;
  }
  self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  self->timer_.async_wait([weak = self->weak_from_this()](boost::system::error_code ec) {
    if (auto s = weak.lock(); s && !ec) s->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

void Engine::act(curl_socket_t socket, int events) {
  auto self = shared_from_this();
  int running = 0;
  ++pass_;
  curl_multi_socket_action(multi_, socket, events, &running);
  wake_readers();
  collect_finished();
}

CURL* Engine::take_handle() {
  {
    std::lock_guard lock(idle_mu_);
    if (!idle_handles_.empty()) {
      CURL* easy = idle_handles_.back();
      idle_handles_.pop_back();
      return easy;
    }
  }
  return curl_easy_init();
}

void Engine::give_back(CURL* easy) {
  // Every option goes back to its default; what stays is what the multi
  // handle shares anyway (connections, DNS) and TLS session tickets.
  curl_easy_reset(easy);
  {
    std::lock_guard lock(idle_mu_);
    if (idle_handles_.size() < kIdleHandles) {
      idle_handles_.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(easy);
}

void Engine::wake_later(std::shared_ptr<Transfer> transfer) { waking_.push_back(std::move(transfer)); }

void Engine::wake_readers() {
  // A hand-over may resume a transfer, which may queue more.
  while (!waking_.empty()) {
    std::shared_ptr<Transfer> transfer = std::move(waking_.back());
    waking_.pop_back();
    transfer->hand_over();
  }
}

void Engine::collect_finished() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto it = active_.find(msg->easy_handle);
    if (it == active_.end()) continue;
    std::shared_ptr<Transfer> transfer = it->second;
    const CURLcode result = msg->data.result;
    finish(transfer, result == CURLE_OK ? std::exception_ptr{} : transfer->failure_from(result));
  }
}

// ---------------------------------------------------------------- Transfer

Transfer::Transfer(std::shared_ptr<Engine> engine, TransferSettings settings)
    : engine_(std::move(engine)), settings_(std::move(settings)) {
  easy_ = engine_->take_handle();
  if (easy_ == nullptr) throw HttpError(HttpErrorKind::Other, "could not create an HTTP transfer");

  const auto& s = settings_;
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy_, option, value) == CURLE_OK;
  };

  set(CURLOPT_URL, s.url.c_str());
  set(CURLOPT_PRIVATE, this);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, error_buffer_);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Only the caller's proxy: "" keeps curl from reading http_proxy and
  // friends from the environment, and an empty no-proxy list overrides
  // NO_PROXY.
  set(CURLOPT_PROXY, s.proxy ? s.proxy->c_str() : "");
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  set(CURLOPT_TIMEOUT_MS, s.timeout_ms);
  set(CURLOPT_FOLLOWLOCATION, s.follow_redirects ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, 10L);
  // A chunk still goes out as soon as any bytes arrive.
  set(CURLOPT_BUFFERSIZE, static_cast<long>(kReadBytes));
  // A peer that vanished without closing (a half-open connection) is noticed
  // instead of being waited on for ever.
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, 60L);
  set(CURLOPT_TCP_KEEPINTVL, 15L);
  // HTTP/1.1 only: HTTP/2 needs TLS from a trusted peer, so its paths (and
  // pausing a stream for back-pressure there) cannot be exercised locally.
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));

  if (const auto& client = s.client) {
    if (client->aws_sigv4) {
      set(CURLOPT_AWS_SIGV4, client->aws_sigv4->provider.c_str());
      set(CURLOPT_USERNAME, client->aws_sigv4->access_key_id.c_str());
      set(CURLOPT_PASSWORD, client->aws_sigv4->secret_access_key.c_str());
    }
    if (client->path_as_is) set(CURLOPT_PATH_AS_IS, 1L);
    for (const auto& pin : client->pinned_hosts) {
      std::string entry = pin.host + ":" + std::to_string(pin.port) + ":";
      for (std::size_t i = 0; i < pin.addresses.size(); ++i) {
        const auto& a = pin.addresses[i];
        entry += (i ? "," : "") + (a.find(':') != std::string::npos ? "[" + a + "]" : a);
      }
      resolve_list_ = curl_slist_append(resolve_list_, entry.c_str());
    }
    if (resolve_list_ != nullptr) set(CURLOPT_RESOLVE, resolve_list_);
    // Blobs are copied by curl; the identity serves as both certificate and
    // key, since PEM readers skip the blocks of the other kind.
    if (client->client_identity_pem) {
      curl_blob identity{const_cast<char*>(client->client_identity_pem->data()),
                         client->client_identity_pem->size(), CURL_BLOB_COPY};
      set(CURLOPT_SSLCERTTYPE, "PEM");
      set(CURLOPT_SSLCERT_BLOB, &identity);
      set(CURLOPT_SSLKEYTYPE, "PEM");
      set(CURLOPT_SSLKEY_BLOB, &identity);
    }
    if (client->extra_ca_pem) {
      curl_blob ca{const_cast<char*>(client->extra_ca_pem->data()), client->extra_ca_pem->size(),
                   CURL_BLOB_COPY};
      set(CURLOPT_CAINFO_BLOB, &ca);
    }
  }

  const std::string& body = s.body_text();  // lives as long as the transfer
  if (s.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (s.method == "GET" && body.empty()) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    const bool sends_body = !body.empty() || s.method == "POST" || s.method == "PUT" || s.method == "PATCH";
    if (sends_body) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      set(CURLOPT_POSTFIELDS, body.data());
    }
    if (s.method != "POST" || !sends_body) set(CURLOPT_CUSTOMREQUEST, s.method.c_str());
  }

  for (const auto& h : s.headers) {
    // "Name;" is curl's way to send an empty value; "Name:" would delete it.
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    header_list_ = curl_slist_append(header_list_, line.c_str());
  }
  // curl would add these on its own: a form content type for bodies, and
  // "Expect: 100-continue" (a round trip of waiting) for large ones.
  if (!s.headers.contains("content-type")) header_list_ = curl_slist_append(header_list_, "Content-Type:");
  if (!s.headers.contains("expect")) header_list_ = curl_slist_append(header_list_, "Expect:");
  set(CURLOPT_HTTPHEADER, header_list_);

  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  set(CURLOPT_WRITEDATA, this);

  if (!ok) {
    release_curl();  // no destructor runs for an object whose constructor threw
    throw HttpError(HttpErrorKind::InvalidRequest,
                    "the HTTP library refused the request settings for " + display_url(s.url));
  }
}

Transfer::~Transfer() { release_curl(); }

void Transfer::release_curl() {
  // Out of the multi handle by now: only an active transfer is in it, and
  // the engine holds each of those.
  if (easy_ != nullptr) engine_->give_back(std::exchange(easy_, nullptr));
  if (header_list_ != nullptr) curl_slist_free_all(std::exchange(header_list_, nullptr));
  if (resolve_list_ != nullptr) curl_slist_free_all(std::exchange(resolve_list_, nullptr));
}

// Installed in the caller's cancellation slot; may run on any thread, so it
// only posts to the strand. Harmless once the operation has completed.
struct Transfer::AbortOnCancel {
  std::weak_ptr<Transfer> transfer;
  void operator()(asio::cancellation_type_t type) {
    if (type == asio::cancellation_type::none) return;
    if (auto t = transfer.lock()) {
      asio::post(t->engine_->strand(), [t] { t->engine_->finish(t, cancelled_error()); });
    }
  }
};

struct Transfer::StopWaitOnCancel {
  std::weak_ptr<Transfer> transfer;
  std::shared_ptr<std::uint64_t> sequence;
  void operator()(asio::cancellation_type_t type) {
    if (type == asio::cancellation_type::none) return;
    if (auto t = transfer.lock()) {
      asio::post(t->engine_->strand(), [t, sequence = sequence] { t->cancel_read(*sequence); });
    }
  }
};

asio::any_io_executor Transfer::fallback_executor() const { return engine_->strand().get_inner_executor(); }

void Transfer::begin(HeadWaiter handler, asio::cancellation_slot slot) {
  auto self = shared_from_this();  // the handler may complete before this returns
  asio::post(engine_->strand(), [self, handler = std::move(handler)]() mutable {
    self->head_waiter_.emplace(std::move(handler));
    self->engine_->start(self);
  });
  if (slot.is_connected()) slot.template emplace<AbortOnCancel>(AbortOnCancel{weak_from_this()});
}

void Transfer::read(ChunkWaiter handler, asio::cancellation_slot slot) {
  // Once the handler is completed its reader may run and drop the transfer
  // on another thread while this call still uses it.
  auto self = shared_from_this();
  auto sequence = std::make_shared<std::uint64_t>(0);
  asio::post(engine_->strand(), [self, handler = std::move(handler), sequence]() mutable {
    std::unique_lock lock(self->stream_mu_);
    bool held_back = false;
    if (self->answer_from_buffer(lock, handler, held_back)) {
      if (held_back) self->resume();
      return;
    }
    if (self->chunk_waiter_) {
      lock.unlock();
      complete(
          std::move(handler),
          std::make_exception_ptr(HttpError(HttpErrorKind::Other, "a body stream was read twice at once")),
          std::optional<std::string>{});
      return;
    }
    *sequence = ++self->read_sequence_;
    self->chunk_waiter_.emplace(std::move(handler));
  });
  if (slot.is_connected())
    slot.template emplace<StopWaitOnCancel>(StopWaitOnCancel{weak_from_this(), sequence});
}

// With stream_mu_ held: the next buffered chunk, or the end (with its
// failure, if any). False when there is neither yet; `held_back` tells that
// the transfer was paused for room and may go on now.
bool Transfer::take_next(std::exception_ptr& failure, std::optional<std::string>& chunk, bool& held_back) {
  if (!chunks_.empty()) {
    chunk.emplace(std::move(chunks_.front()));
    chunks_.pop_front();
    held_back = paused_ && drained();
    return true;
  }
  if (!finished_) return false;
  failure = failure_;
  return true;
}

// From the reader's thread.
bool Transfer::take_buffered(std::exception_ptr& failure, std::optional<std::string>& chunk) {
  bool held_back = false;
  {
    std::lock_guard lock(stream_mu_);
    if (!take_next(failure, chunk, held_back)) return false;
  }
  if (held_back) asio::post(engine_->strand(), [self = shared_from_this()] { self->resume(); });
  return true;
}

// With `lock` held on stream_mu_: answers a read from the buffered data or the
// end, releasing the lock before the handler is completed. False, the lock
// still held, when there is neither.
bool Transfer::answer_from_buffer(std::unique_lock<std::mutex>& lock, ChunkWaiter& handler, bool& held_back) {
  std::exception_ptr failure;
  std::optional<std::string> chunk;
  if (!take_next(failure, chunk, held_back)) return false;
  lock.unlock();
  complete(std::move(handler), failure, std::move(chunk));
  return true;
}

void Transfer::cancel_read(std::uint64_t sequence) {
  std::unique_lock lock(stream_mu_);
  if (!chunk_waiter_ || sequence != read_sequence_) return;
  ChunkWaiter handler = std::move(*chunk_waiter_);
  chunk_waiter_.reset();
  lock.unlock();
  complete(std::move(handler), cancelled_error(), std::optional<std::string>{});
}

void Transfer::abandon() {
  {
    // Read to its end (or failed): nothing left to stop, and no reason to
    // wake the engine's thread.
    std::lock_guard lock(stream_mu_);
    if (finished_) return;
  }
  asio::post(engine_->strand(),
             [self = shared_from_this()] { self->engine_->finish(self, cancelled_error()); });
}

// A paused transfer goes on once the reader has taken half the buffer, not
// at the first free slot: resuming costs curl a pass over the data it held
// back, and a reader a step behind would pay it on every chunk.
bool Transfer::drained() const { return chunks_.size() <= settings_.stream_capacity / 2; }

void Transfer::resume() {
  resume_held_back();
  engine_->wake_readers();
}

void Transfer::resume_held_back() {
  {
    std::lock_guard lock(stream_mu_);
    if (!paused_ || finished_ || !drained()) return;
    paused_ = false;
  }
  // May call on_body at once with the data held back, hence outside the lock.
  ++engine_->pass_;
  curl_easy_pause(easy_, CURLPAUSE_CONT);
}

void Transfer::hand_over() {
  std::unique_lock lock(stream_mu_);
  if (!chunk_waiter_ || chunks_.empty()) return;
  ChunkWaiter handler = std::move(*chunk_waiter_);
  chunk_waiter_.reset();
  bool held_back = false;
  answer_from_buffer(lock, handler, held_back);
  if (held_back) resume_held_back();
}

void Transfer::deliver_head() {
  head_done_ = true;
  if (settings_.streaming && head_waiter_) {
    HeadWaiter handler = std::move(*head_waiter_);
    head_waiter_.reset();
    complete(std::move(handler), std::exception_ptr{}, HttpResponse{status_, headers_, {}});
  }
}

HttpError Transfer::body_too_large() const {
  return HttpError(HttpErrorKind::BodyTooLarge,
                   fmt::format("response body too large for url ({}): more than {} bytes",
                               display_url(settings_.url), settings_.max_body_bytes));
}

std::exception_ptr Transfer::failure_from(CURLcode code) {
  if (refusal_) return refusal_;
  TransferFailure f;
  f.code = code;
  long value = 0;
  if (curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &value) == CURLE_OK) f.os_errno = static_cast<int>(value);
  curl_easy_getinfo(easy_, CURLINFO_SSL_VERIFYRESULT, &f.verify_result);
  curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &f.proxy_connect_code);
  f.url = display_url(settings_.url);
  f.host = settings_.host;
  if (settings_.proxy) f.proxy = display_url(*settings_.proxy);
  f.timeout_ms = settings_.timeout_ms;
  f.head_received = head_done_;
  NYX_LOG(Debug, kLogTarget, "transfer failed", {"url", f.url}, {"code", static_cast<int>(code)},
          {"detail", std::string(error_buffer_)});
  return std::make_exception_ptr(describe_failure(f));
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* transfer) {
  auto* t = static_cast<Transfer*>(transfer);
  const std::size_t length = size * count;
  if (t->head_done_) return length;  // trailers
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    // A new answer: an interim 1xx or a redirect being followed came before.
    t->header_lines_.clear();
    return length;
  }
  if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(t->easy_, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return length;
    HttpHeaders headers(std::move(t->header_lines_));
    t->header_lines_.clear();
    // curl follows any 3xx that names a Location.
    if (t->settings_.follow_redirects && code >= 300 && code < 400 && headers.contains("location")) {
      return length;
    }
    t->status_ = static_cast<std::uint16_t>(code);
    t->headers_ = std::move(headers);
    t->deliver_head();
    return length;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation of the previous field.
    if (!t->header_lines_.empty()) {
      auto& last = t->header_lines_.back().value;
      last += ' ';
      last += text::trim_blanks(line);
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  t->header_lines_.push_back({std::string(text::trim_blanks(line.substr(0, colon))),
                              std::string(text::trim_blanks(line.substr(colon + 1)))});
  return length;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* transfer) {
  auto* t = static_cast<Transfer*>(transfer);
  const std::size_t length = size * count;
  if (length == 0) return 0;
  if (!t->head_done_) return length;  // the body of a redirect being followed
  if (!t->settings_.streaming) {
    if (length > t->settings_.max_body_bytes - std::min(t->settings_.max_body_bytes, t->whole_body_.size())) {
      t->refusal_ = std::make_exception_ptr(t->body_too_large());
      return 0;  // fails the transfer
    }
    t->whole_body_.append(data, length);
    return length;
  }
  std::unique_lock lock(t->stream_mu_);
  // A reader waits only on an empty buffer, so the piece that ends the
  // emptiness queues its one hand-over.
  const bool wake = t->chunk_waiter_.has_value() && t->chunks_.empty();
  // The pieces of one pass (a read split by the chunked framing) reach the
  // reader as one chunk, with one hand-over: a chunk and a wake-up per piece
  // cost more than the copy. The buffer stays bounded by its capacity in
  // chunks of at most a read's worth.
  if (!t->chunks_.empty() && t->back_pass_ == t->engine_->pass_ &&
      t->chunks_.back().size() + length <= kReadBytes) {
    std::string& chunk = t->chunks_.back();
    if (chunk.capacity() < chunk.size() + length) {
      // Straight to the bound: growing in place doubles the capacity, up to
      // twice a read's worth held per chunk.
      std::string grown;
      grown.reserve(kReadBytes);
      grown.append(chunk);
      chunk = std::move(grown);
    }
    chunk.append(data, length);
  } else if (t->chunks_.size() >= t->settings_.stream_capacity) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  } else {
    std::string& chunk = t->chunks_.emplace_back();
    chunk.reserve(std::max(length, std::min(kReadBytes, 4 * length)));
    chunk.append(data, length);
    t->back_pass_ = t->engine_->pass_;
  }
  lock.unlock();
  if (wake) t->engine_->wake_later(t->shared_from_this());
  return length;
}

}  // namespace nyx::net::detail
