#include "core/mcp/transport/stdio.hpp"

#include <unistd.h>

#include <array>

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

namespace nyx::mcp {
namespace {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

constexpr std::string_view kStdioTarget = "nyx_code_core::mcp::transport::stdio";
constexpr std::size_t kStdioChannelCapacity = 100;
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

// Answers a request of the server as a client that offers nothing does: a
// ping gets an empty result, anything else "Method not found".
std::string reply_to_server_request(const json::Value& id, const std::string& method) {
  json::Value reply = {{"jsonrpc", "2.0"}, {"id", id}};
  if (method == "ping") {
    reply["result"] = json::Value::object();
  } else {
    reply["error"] = {{"code", -32601}, {"message", "Method not found"}};
  }
  std::string line = reply.dump();
  line += '\n';
  return line;
}

struct StdioReaderState {
  std::shared_ptr<StdioTransport::Pending> pending;
  async::mpsc::Sender<McpNotification> notifications;
  async::mpsc::Sender<std::string> replies;
};

// One trimmed, non-empty line of the server. Only a message without "method"
// is an answer, and only to the request with its id.
void handle_server_line(StdioReaderState& st, std::string_view line) {
  json::Value msg;
  try {
    msg = json::parse(line, json::kRecordParse);
  } catch (const json::Error&) {
    log::emit(log::Level::Warn, kStdioTarget, fmt::format("Unknown MCP message: {}", line), {});
    return;
  }
  if (msg.is_object() && msg.contains("method")) {
    const json::Value& method = msg["method"];
    auto id = msg.find("id");
    if (id != msg.end() && (id->is_number_integer() || id->is_string()) && method.is_string()) {
      (void)st.replies.try_send(reply_to_server_request(*id, method.get<std::string>()));
      return;
    }
    try {
      auto n = McpNotification::from_json_rpc(JsonRpcNotification::from_json(msg));
      // Nobody may be taking notifications: drop them rather than stall the answers behind them.
      (void)st.notifications.try_send(std::move(n));
    } catch (const json::Error&) {
      log::emit(log::Level::Warn, kStdioTarget, fmt::format("Unknown MCP message: {}", line), {});
    }
    return;
  }
  try {
    auto response = JsonRpcResponse::from_json(msg);
    if (!response.id) return;
    if (auto slot = st.pending->take(*response.id)) slot->send(std::move(response));
  } catch (const json::Error&) {
    log::emit(log::Level::Warn, kStdioTarget, fmt::format("Unknown MCP message: {}", line), {});
  }
}

asio::awaitable<void> read_server_stdout(Descriptor out, StdioReaderState st) {
  std::array<char, 8192> chunk;
  std::string line;
  bool dropping = false;  // inside a line that passed the limit
  auto finish_line = [&]() -> bool {
    if (dropping) {
      dropping = false;
      line.clear();
      return true;
    }
    if (!text::is_valid_utf8(line)) {
      log::emit(log::Level::Error, kStdioTarget,
                "Failed to read MCP stdout: stream did not contain valid UTF-8", {});
      return false;
    }
    auto trimmed = trim_line(line);
    if (!trimmed.empty()) handle_server_line(st, trimmed);
    line.clear();
    return true;
  };
  for (;;) {
    auto [ec, n] = co_await out.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    std::string_view data(chunk.data(), n);
    while (!data.empty()) {
      auto lf = data.find('\n');
      auto piece = data.substr(0, lf);
      if (!dropping) {
        if (line.size() + piece.size() > StdioTransport::kMaxLineBytes) {
          log::emit(
              log::Level::Warn, kStdioTarget,
              fmt::format("MCP stdout line longer than {} bytes dropped", StdioTransport::kMaxLineBytes), {});
          dropping = true;
          line.clear();
        } else {
          line.append(piece);
        }
      }
      if (lf == std::string_view::npos) break;
      if (!finish_line()) co_return;
      data.remove_prefix(lf + 1);
    }
    if (ec == asio::error::eof) {
      if (!line.empty() && !finish_line()) co_return;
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

asio::awaitable<void> write_server_stdin(Descriptor in, async::mpsc::Receiver<std::string> lines) {
  while (auto line = co_await lines.recv()) {
    auto [ec, n] = co_await asio::async_write(in, asio::buffer(*line), asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (ec != asio::error::operation_aborted)
        log::emit(log::Level::Error, kStdioTarget,
                  fmt::format("Failed to write to MCP stdin: {}", ec.message()), {});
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

void StdioTransport::Pending::insert(std::uint64_t id, async::oneshot::Sender<JsonRpcResponse> tx) {
  std::optional<async::oneshot::Sender<JsonRpcResponse>> replaced;
  std::lock_guard lock(mu);
  auto [it, fresh] = slots.try_emplace(id, std::move(tx));
  if (!fresh) {
    replaced.emplace(std::move(it->second));
    it->second = std::move(tx);
  }
}

std::optional<async::oneshot::Sender<JsonRpcResponse>> StdioTransport::Pending::take(std::uint64_t id) {
  std::lock_guard lock(mu);
  auto it = slots.find(id);
  if (it == slots.end()) return std::nullopt;
  auto tx = std::move(it->second);
  slots.erase(it);
  return tx;
}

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
  t->timeout_secs_ = timeout_secs;
  auto [line_tx, line_rx] = async::mpsc::channel<std::string>(kStdioChannelCapacity);
  auto [note_tx, note_rx] = async::mpsc::channel<McpNotification>(kStdioChannelCapacity);
  t->stdin_tx_ = line_tx;
  t->notifications_.hold(std::move(note_rx));

  async::spawn(ex, write_server_stdin(Descriptor(ex, pipes.stdin_fd), std::move(line_rx))).detach();
  StdioReaderState st{t->pending_, std::move(note_tx), std::move(line_tx)};
  async::spawn(ex, read_server_stdout(Descriptor(ex, pipes.stdout_fd), std::move(st))).detach();
  if (pipes.stderr_fd >= 0) async::spawn(ex, drain_server_stderr(Descriptor(ex, pipes.stderr_fd))).detach();
  t->child_ = std::move(child);
  co_return t;
}

StdioTransport::~StdioTransport() = default;  // the child's group is killed with its handle

asio::awaitable<JsonRpcResponse> StdioTransport::request(JsonRpcRequest request) {
  if (!connected_.load()) throw nyx::Error("Transport not connected");
  const std::uint64_t id = request.id;
  auto [tx, rx] = async::oneshot::channel<JsonRpcResponse>();
  pending_->insert(id, std::move(tx));
  std::string line = request.to_text();
  line += '\n';
  auto sent = co_await stdin_tx_->send(std::move(line));
  if (!sent) {
    pending_->take(id);
    throw nyx::Error("Failed to send request");
  }
  std::optional<JsonRpcResponse> answer;
  if (auto deadline = request_deadline(timeout_secs_)) {
    auto r = co_await async::with_timeout(*deadline, rx.recv());
    if (!r) {
      pending_->take(id);
      throw nyx::Error(fmt::format("MCP request timed out after {}s", timeout_secs_));
    }
    answer = std::move(*r);
  } else {
    answer = co_await rx.recv();
  }
  if (!answer) {
    pending_->take(id);
    throw nyx::Error("Response channel closed");
  }
  co_return std::move(*answer);
}

asio::awaitable<void> StdioTransport::notify(JsonRpcNotification notification) {
  if (!connected_.load()) throw nyx::Error("Transport not connected");
  std::string line = notification.to_text();
  line += '\n';
  auto sent = co_await stdin_tx_->send(std::move(line));
  if (!sent) throw nyx::Error("Failed to send notification");
}

NotificationReceiver StdioTransport::notifications() { return notifications_.take(); }

asio::awaitable<void> StdioTransport::close() {
  connected_.store(false);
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
