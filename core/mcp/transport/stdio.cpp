#include "core/mcp/transport/stdio.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/notify.hpp"
#include "async/oneshot.hpp"
#include "async/process.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/timeout.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/text/utf8.hpp"
#include "core/mcp/transport/line_splitter.hpp"
#include "core/mcp/transport/message_id_scanner.hpp"
#include "core/mcp/transport/notification_hand_off.hpp"
#include "core/mcp/transport/pending_requests.hpp"
#include "core/mcp/transport/pipe_writer.hpp"
#include "core/mcp/transport/server_message.hpp"

namespace nyx::mcp {
namespace {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;
using namespace std::chrono_literals;

constexpr std::string_view kStdioTarget = "nyx_code_core::mcp::transport::stdio";
constexpr std::size_t kStdioChannelCapacity = 100;
constexpr std::size_t kStdoutChunkBytes = 64 * 1024;
// A stderr line shown in the log is cut here; the rest is read and dropped.
constexpr std::size_t kMaxStderrLogLineBytes = 4096;
// The stderr lines kept to tell why a server died before it ever answered.
constexpr std::size_t kStderrTailLines = 5;
constexpr std::size_t kMaxStderrTailLineBytes = 512;
// How long the last output of a dead server is waited for once its group is killed.
constexpr auto kOutputEndGrace = 1s;

bool is_line_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_line(std::string_view s) {
  while (!s.empty() && is_line_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_line_space(s.back())) s.remove_suffix(1);
  return s;
}

// The last few lines a server wrote to stderr.
class StderrTail {
 public:
  void add(std::string_view line) {
    line = trim_line(line);
    if (line.empty()) return;
    std::string kept(line.substr(0, kMaxStderrTailLineBytes));
    if (!text::is_valid_utf8(kept)) kept = "<not UTF-8>";
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(kept));
    if (lines_.size() > kStderrTailLines) lines_.pop_front();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return {lines_.begin(), lines_.end()};
  }

 private:
  mutable std::mutex mu_;
  std::deque<std::string> lines_;
};

}  // namespace

struct StdioTransport::Connection {
  std::string name;
  async::Executor ex;
  int pid = -1;
  std::shared_ptr<PendingRequests> pending;
  std::shared_ptr<PipeWriter> stdin;
  NotificationHandOff notifications;
  std::shared_ptr<StderrTail> stderr_tail = std::make_shared<StderrTail>();
  std::atomic<bool> connected{true};
  std::atomic<bool> answered{false};  // the server has answered once: it got past its start
  std::atomic<bool> ending{false};
  std::atomic<bool> ended{false};
  async::Notify ended_notify;

  std::mutex mu;  // guards the four below
  std::optional<async::Child> child;
  std::optional<async::oneshot::Receiver<bool>> stdout_ended;
  std::optional<async::oneshot::Receiver<bool>> stderr_ended;
  std::optional<std::string> death;  // why the server went, when it went by itself

  Connection(std::string n, async::Executor e) : name(std::move(n)), ex(std::move(e)) {}

  std::string closed_message() const { return fmt::format("MCP server '{}' closed its connection", name); }

  // Why a request cannot be sent any more.
  std::string not_connected_message() {
    std::lock_guard lock(mu);
    return death.value_or("Transport not connected");
  }

  // Takes the child out, to be killed and reaped.
  std::optional<async::Child> take_child() {
    std::lock_guard lock(mu);
    std::optional<async::Child> out = std::move(child);
    child.reset();
    return out;
  }
};

namespace {

using Connection = StdioTransport::Connection;

// Ends the connection once, whoever notices first (the reader, the exit
// watcher, a failed write, or close): the child's group is killed and the
// child reaped, then (once what the server wrote before it went is read)
// every request still waiting fails with "MCP server '{name}' closed its
// connection", with the server's last stderr lines when it went before it
// ever answered. Runs detached, so a cancelled close never
// leaves it half done.
asio::awaitable<void> end_connection(std::shared_ptr<Connection> c, bool by_close) {
  if (c->ending.exchange(true)) co_return;
  c->stdin->close();
  std::optional<async::oneshot::Receiver<bool>> stdout_ended, stderr_ended;
  {
    std::lock_guard lock(c->mu);
    stdout_ended = std::move(c->stdout_ended);
    stderr_ended = std::move(c->stderr_ended);
    c->stdout_ended.reset();
    c->stderr_ended.reset();
  }
  if (auto child = c->take_child()) {
    std::exception_ptr failed;
    try {
      (void)co_await child->kill();
    } catch (...) {
      failed = std::current_exception();
    }
    if (failed && async::is_operation_aborted(failed)) std::rethrow_exception(failed);
    // Destroying the handle reaps the child.
  }
  std::string message = c->closed_message();
  if (!by_close) {
    // An answer still in the pipe when the server exited is delivered.
    if (stdout_ended) (void)co_await stdout_ended->recv_for(kOutputEndGrace);
    if (!c->answered.load() && stderr_ended) {
      (void)co_await stderr_ended->recv_for(kOutputEndGrace);
      auto lines = c->stderr_tail->lines();
      if (!lines.empty()) message += fmt::format("; last stderr lines: {}", fmt::join(lines, " | "));
    }
    log::emit(log::Level::Warn, kStdioTarget, message, {});
    std::lock_guard lock(c->mu);
    c->death = message;
  }
  c->connected.store(false);
  c->pending->close(message);
  c->ended.store(true);
  c->ended_notify.notify_waiters();
}

void start_ending(const std::shared_ptr<Connection>& c) {
  if (c->ending.load()) return;
  async::spawn(c->ex, end_connection(c, false)).detach();
}

void warn_unknown(std::string_view line) {
  log::emit(log::Level::Warn, kStdioTarget, fmt::format("Unknown MCP message: {}", line), {});
}

struct StdioReaderState {
  std::shared_ptr<Connection> connection;
  async::mpsc::Sender<McpNotification> notifications;
  async::oneshot::Sender<bool> ended;  // goes when nothing more is read
};

// One trimmed, non-empty line of the server. Only a message without "method"
// is an answer, and only to the request with its id.
void handle_server_line(StdioReaderState& st, std::string_view line) {
  auto& c = *st.connection;
  auto msg = read_server_message(line);
  if (auto* answer = std::get_if<ServerMessage::Answer>(&msg.value)) {
    if (answer->response.id && c.pending->answer(*answer->response.id, std::move(answer->response)))
      c.answered.store(true, std::memory_order_relaxed);
  } else if (auto* request = std::get_if<ServerMessage::Request>(&msg.value)) {
    std::string reply = reply_to_server_request(request->id, request->method);
    reply += '\n';
    // Never waits: the reader must go on reading answers.
    (void)c.stdin->try_write(reply);
  } else if (auto* note = std::get_if<ServerMessage::Notification>(&msg.value)) {
    // Nobody may be taking notifications: drop them rather than stall the answers behind them.
    (void)st.notifications.try_send(std::move(note->notification));
  } else {
    warn_unknown(line);
  }
}

// A line too long to read: the request it answers, if its id shows, fails at once.
void on_overlong_line(StdioReaderState& st, const MessageIdScanner& scan) {
  const auto id = scan.id();
  log::emit(log::Level::Warn, kStdioTarget,
            fmt::format("MCP stdout line longer than {} bytes dropped", StdioTransport::kMaxLineBytes),
            id ? std::vector<log::Field>{log::Field("id", *id)} : std::vector<log::Field>{});
  if (id && !scan.has_method())
    st.connection->pending->fail(
        *id, fmt::format("answer too large: more than {} bytes", StdioTransport::kMaxLineBytes));
}

asio::awaitable<void> read_server_stdout(Descriptor out, StdioReaderState st) {
  std::vector<char> chunk(kStdoutChunkBytes);
  LineSplitter lines(StdioTransport::kMaxLineBytes);
  std::optional<MessageIdScanner> overlong;
  auto on_line = [&](std::string_view line) -> bool {
    if (!text::is_valid_utf8(line)) {
      log::emit(log::Level::Error, kStdioTarget,
                "Failed to read MCP stdout: stream did not contain valid UTF-8", {});
      return false;
    }
    auto trimmed = trim_line(line);
    if (!trimmed.empty()) handle_server_line(st, trimmed);
    return true;
  };
  auto on_overlong = [&](std::string_view piece, bool line_ended) {
    if (!overlong) overlong.emplace();
    overlong->feed(piece);
    if (!line_ended) return;
    on_overlong_line(st, *overlong);
    overlong.reset();
  };
  for (;;) {
    auto [ec, n] = co_await out.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) co_return;
    if (!lines.feed(std::string_view(chunk.data(), n), on_line, on_overlong)) break;
    if (ec == asio::error::eof) {
      if (lines.finish(on_line, on_overlong))
        log::emit(log::Level::Debug, kStdioTarget, "MCP stdout closed", {});
      break;
    }
    if (ec) {
      log::emit(log::Level::Error, kStdioTarget, fmt::format("Failed to read MCP stdout: {}", ec.message()),
                {});
      break;
    }
  }
  // Nothing more can be read from this server: it is of no more use.
  st.ended.send(true);
  start_ending(st.connection);
}

// Ends the connection when the child exits, also while something it left
// behind keeps its stdout open.
asio::awaitable<void> watch_exit(Descriptor pidfd, std::weak_ptr<Connection> weak) {
  auto [ec] = co_await pidfd.async_wait(Descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
  if (ec == asio::error::operation_aborted) co_return;
  if (auto c = weak.lock()) start_ending(c);
}

// Keeps the server's stderr flowing; its lines go to the debug log, cut
// short, and the last few are kept. `ended` goes when the stream ends.
asio::awaitable<void> drain_server_stderr(Descriptor err, std::shared_ptr<StderrTail> tail,
                                          async::oneshot::Sender<bool> ended) {
  std::array<char, 8192> chunk;
  std::string line;
  auto flush = [&] {
    if (!line.empty()) {
      tail->add(line);
      if (log::enabled(log::Level::Debug))
        log::emit(log::Level::Debug, kStdioTarget, "MCP server stderr",
                  {log::Field("line", text::is_valid_utf8(line) ? line : "<not UTF-8>")});
    }
    line.clear();
  };
  for (;;) {
    auto [ec, n] = co_await err.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    std::string_view data(chunk.data(), n);
    while (!data.empty()) {
      auto lf = data.find('\n');
      auto piece = data.substr(0, lf);
      if (line.size() < kMaxStderrLogLineBytes)
        line.append(piece.substr(0, kMaxStderrLogLineBytes - line.size()));
      if (lf == std::string_view::npos) break;
      flush();
      data.remove_prefix(lf + 1);
    }
    if (ec) {
      flush();
      ended.send(true);
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<std::shared_ptr<StdioTransport>> StdioTransport::spawn_with_timeout(
    std::string name, std::string command, std::vector<std::string> args,
    std::map<std::string, std::string> env, std::uint64_t timeout_secs) {
  auto* rt = async::Runtime::current();
  async::Executor ex = rt ? rt->executor() : async::Executor(co_await asio::this_coro::executor);

  async::ProcessOptions opts;
  opts.argv.push_back(command);
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.env = std::move(env);
  opts.stdin_pipe = true;
  std::optional<async::Child> child;
  try {
    child.emplace(async::Child::spawn(ex, opts));
  } catch (const std::exception& e) {
    std::vector<std::string> quoted;
    for (const auto& a : args) quoted.push_back(fmt::format("\"{}\"", a));
    throw nyx::Error(fmt::format("Failed to spawn MCP server: {} [{}]", command, fmt::join(quoted, ", ")), e);
  }
  auto pipes = child->take_pipes();
  if (pipes.stdin_fd < 0) throw nyx::Error("No stdin");
  if (pipes.stdout_fd < 0) throw nyx::Error("No stdout");

  auto c = std::make_shared<Connection>(std::move(name), ex);
  c->pid = child->pid();
  c->pending = PendingRequests::create(ex, timeout_secs);
  c->stdin = PipeWriter::create(ex, pipes.stdin_fd, [weak = std::weak_ptr<Connection>(c)] {
    if (auto c = weak.lock()) start_ending(c);
  });
  auto [note_tx, note_rx] = async::mpsc::channel<McpNotification>(kStdioChannelCapacity);
  c->notifications.hold(std::move(note_rx));
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, c->pid, 0));
  {
    std::lock_guard lock(c->mu);
    c->child = std::move(child);
  }

  if (pipes.stderr_fd >= 0) {
    auto [ended_tx, ended_rx] = async::oneshot::channel<bool>();
    {
      std::lock_guard lock(c->mu);
      c->stderr_ended.emplace(std::move(ended_rx));
    }
    async::spawn(ex,
                 drain_server_stderr(Descriptor(ex, pipes.stderr_fd), c->stderr_tail, std::move(ended_tx)))
        .detach();
  }
  auto [stdout_tx, stdout_rx] = async::oneshot::channel<bool>();
  {
    std::lock_guard lock(c->mu);
    c->stdout_ended.emplace(std::move(stdout_rx));
  }
  async::spawn(ex, read_server_stdout(Descriptor(ex, pipes.stdout_fd),
                                      StdioReaderState{c, std::move(note_tx), std::move(stdout_tx)}))
      .detach();
  if (pidfd >= 0) async::spawn(ex, watch_exit(Descriptor(ex, pidfd), c)).detach();
  co_return std::shared_ptr<StdioTransport>(new StdioTransport(std::move(c)));
}

// The reader keeps the connection while the child's stdout is open: killing
// the child here is what lets it end.
StdioTransport::~StdioTransport() {
  c_->ending.store(true);  // ended here: the reader's end has nothing left to do
  c_->connected.store(false);
  c_->stdin->close();
  c_->pending->close(c_->closed_message());
  auto child = c_->take_child();
}

bool StdioTransport::is_connected() const { return c_->connected.load(); }

int StdioTransport::pid() const { return c_->pid; }

asio::awaitable<JsonRpcResponse> StdioTransport::request(JsonRpcRequest request) {
  auto c = c_;
  if (!c->connected.load()) throw nyx::Error(c->not_connected_message());
  auto ticket = c->pending->add(request.id);
  std::string line = request.to_text();
  line += '\n';
  bool full = false;
  auto queued = c->stdin->try_write(line, &full);
  if (!queued && full) {
    // The server reads too slowly: wait for room, within the request's time.
    std::exception_ptr failed;
    bool timed_out = false;
    try {
      if (!ticket.deadline) {
        queued = co_await c->stdin->write(std::move(line));
      } else {
        auto waited = co_await async::with_timeout(std::max(*ticket.deadline - PendingRequests::Clock::now(),
                                                            PendingRequests::Clock::duration::zero()),
                                                   c->stdin->write(std::move(line)));
        if (waited) {
          queued = std::move(*waited);
        } else {
          timed_out = true;
        }
      }
    } catch (...) {
      failed = std::current_exception();
    }
    if (failed || timed_out) c->pending->forget(ticket);
    if (failed) std::rethrow_exception(failed);
    if (timed_out) throw nyx::Error(c->pending->timed_out_message());
  }
  // A line that could not be written means the connection is ending: the
  // ticket then tells why.
  std::optional<JsonRpcResponse> answer;
  std::exception_ptr failed;
  try {
    answer = co_await PendingRequests::wait(c->pending, std::move(ticket));
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    // Timed out or cancelled before the server saw it: it never will.
    if (queued) c->stdin->withdraw(*queued);
    std::rethrow_exception(failed);
  }
  co_return std::move(*answer);
}

asio::awaitable<void> StdioTransport::notify(JsonRpcNotification notification) {
  auto c = c_;
  if (!c->connected.load()) throw nyx::Error(c->not_connected_message());
  std::string line = notification.to_text();
  line += '\n';
  if (!co_await c->stdin->write(std::move(line))) throw nyx::Error("Failed to send notification");
}

NotificationReceiver StdioTransport::notifications() { return c_->notifications.take(); }

asio::awaitable<void> StdioTransport::close() {
  auto c = c_;
  c->connected.store(false);
  auto ended = c->ended_notify.notified();
  if (!c->ending.load()) async::spawn(c->ex, end_connection(c, true)).detach();
  if (!c->ended.load()) co_await ended.wait();
}

}  // namespace nyx::mcp
