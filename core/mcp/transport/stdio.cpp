#include "core/mcp/transport/stdio.hpp"

#include <unistd.h>

#include <array>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/timeout.hpp"
#include "base/error.hpp"
#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/log.hpp"
#include "base/text/utf8.hpp"
#include "core/mcp/transport/line_splitter.hpp"
#include "core/mcp/transport/server_message.hpp"

namespace nyx::mcp {
namespace {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

constexpr std::string_view kStdioTarget = "nyx_code_core::mcp::transport::stdio";
constexpr std::size_t kStdioChannelCapacity = 100;
constexpr std::size_t kStdoutChunkBytes = 64 * 1024;
// A stderr line shown in the log is cut here; the rest is read and dropped.
constexpr std::size_t kMaxStderrLogLineBytes = 4096;

bool is_line_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_line(std::string_view s) {
  while (!s.empty() && is_line_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_line_space(s.back())) s.remove_suffix(1);
  return s;
}

struct StdioReaderState {
  std::shared_ptr<PendingRequests> pending;
  async::mpsc::Sender<McpNotification> notifications;
  std::shared_ptr<PipeWriter> replies;
};

void warn_unknown(std::string_view line) {
  log::emit(log::Level::Warn, kStdioTarget, fmt::format("Unknown MCP message: {}", line), {});
}

// One trimmed, non-empty line of the server. Only a message without "method"
// is an answer, and only to the request with its id.
void handle_server_line(StdioReaderState& st, std::string_view line) {
  auto msg = read_server_message(line);
  if (auto* answer = std::get_if<ServerMessage::Answer>(&msg.value)) {
    if (answer->response.id) st.pending->answer(*answer->response.id, std::move(answer->response));
  } else if (auto* request = std::get_if<ServerMessage::Request>(&msg.value)) {
    std::string reply = reply_to_server_request(request->id, request->method);
    reply += '\n';
    (void)st.replies->write(reply);
  } else if (auto* note = std::get_if<ServerMessage::Notification>(&msg.value)) {
    // Nobody may be taking notifications: drop them rather than stall the answers behind them.
    (void)st.notifications.try_send(std::move(note->notification));
  } else {
    warn_unknown(line);
  }
}

asio::awaitable<void> read_server_stdout(Descriptor out, StdioReaderState st) {
  std::vector<char> chunk(kStdoutChunkBytes);
  LineSplitter lines(StdioTransport::kMaxLineBytes);
  std::size_t dropped = 0;
  auto on_line = [&](std::string_view line) -> bool {
    if (lines.dropped_lines() != dropped) {
      dropped = lines.dropped_lines();
      log::emit(log::Level::Warn, kStdioTarget,
                fmt::format("MCP stdout line longer than {} bytes dropped", StdioTransport::kMaxLineBytes),
                {});
    }
    if (!text::is_valid_utf8(line)) {
      log::emit(log::Level::Error, kStdioTarget,
                "Failed to read MCP stdout: stream did not contain valid UTF-8", {});
      return false;
    }
    auto trimmed = trim_line(line);
    if (!trimmed.empty()) handle_server_line(st, trimmed);
    return true;
  };
  for (;;) {
    auto [ec, n] = co_await out.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (!lines.feed(std::string_view(chunk.data(), n), on_line)) co_return;
    if (ec == asio::error::eof) {
      if (!lines.finish(on_line)) co_return;
      log::emit(log::Level::Debug, kStdioTarget, "MCP stdout closed", {});
      co_return;
    }
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      log::emit(log::Level::Error, kStdioTarget, fmt::format("Failed to read MCP stdout: {}", ec.message()),
                {});
      co_return;
    }
  }
}

// Keeps the server's stderr flowing; its lines go to the debug log, cut short.
asio::awaitable<void> drain_server_stderr(Descriptor err) {
  std::array<char, 8192> chunk;
  std::string line;
  auto flush = [&] {
    if (!line.empty() && log::enabled(log::Level::Debug))
      log::emit(log::Level::Debug, kStdioTarget, "MCP server stderr",
                {log::Field("line", text::is_valid_utf8(line) ? line : "<not UTF-8>")});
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
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<std::shared_ptr<StdioTransport>> StdioTransport::spawn_with_timeout(
    std::string command, std::vector<std::string> args, std::map<std::string, std::string> env,
    std::uint64_t timeout_secs) {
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

  std::shared_ptr<StdioTransport> t(new StdioTransport());
  t->pending_ = PendingRequests::create(ex, timeout_secs);
  t->stdin_ = PipeWriter::create(ex, pipes.stdin_fd);
  auto [note_tx, note_rx] = async::mpsc::channel<McpNotification>(kStdioChannelCapacity);
  t->notifications_.hold(std::move(note_rx));

  StdioReaderState st{t->pending_, std::move(note_tx), t->stdin_};
  async::spawn(ex, read_server_stdout(Descriptor(ex, pipes.stdout_fd), std::move(st))).detach();
  if (pipes.stderr_fd >= 0) async::spawn(ex, drain_server_stderr(Descriptor(ex, pipes.stderr_fd))).detach();
  t->child_ = std::move(child);
  co_return t;
}

StdioTransport::~StdioTransport() = default;  // the child's group is killed with its handle

asio::awaitable<JsonRpcResponse> StdioTransport::request(JsonRpcRequest request) {
  if (!connected_.load()) throw nyx::Error("Transport not connected");
  auto ticket = pending_->add(request.id);
  std::string line = request.to_text();
  line += '\n';
  if (!stdin_->write(line)) {
    pending_->forget(ticket);
    throw nyx::Error("Failed to send request");
  }
  co_return co_await PendingRequests::wait(pending_, std::move(ticket));
}

asio::awaitable<void> StdioTransport::notify(JsonRpcNotification notification) {
  if (!connected_.load()) throw nyx::Error("Transport not connected");
  std::string line = notification.to_text();
  line += '\n';
  if (!stdin_->write(line)) throw nyx::Error("Failed to send notification");
  co_return;
}

NotificationReceiver StdioTransport::notifications() { return notifications_.take(); }

asio::awaitable<void> StdioTransport::close() {
  connected_.store(false);
  stdin_->close();
  std::optional<async::Child> child;
  {
    std::lock_guard lock(child_mu_);
    child = std::move(child_);
    child_.reset();
  }
  if (child) {
    try {
      co_await child->kill();
    } catch (const std::exception&) {
    }
  }
}

}  // namespace nyx::mcp
