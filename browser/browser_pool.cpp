/*
 * Renders web pages to HTML by driving one shared Chromium process over its DevTools protocol. A
 * render takes a tab slot, gets the running browser or launches it, opens a blank page over HTTP,
 * drives that page through its own WebSocket and closes it again. The launch learns the address
 * from the browser's standard error, then keeps both output pipes drained. An async lock guards
 * the handing over of the browser between launch and shutdown, and a plain mutex guards the
 * process id. Shutdown bars new renders, ends the browser and removes its profile directory.
 */
#include "browser/browser_pool.hpp"

#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <fmt/format.h>

#include "async/clock.hpp"
#include "async/own_cancellation.hpp"
#include "async/process.hpp"
#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/writer.hpp"
#include "base/log.hpp"
#include "browser/browser_status.hpp"
#include "net/http_client.hpp"
#include "net/websocket.hpp"

namespace nyx::browser {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLogTarget = "nyx_browser::pool";
// The rest of the line after this text is taken as the browser's WebSocket address.
constexpr std::string_view kListening = "DevTools listening on ";
// Pause between two checks for the awaited selector.
constexpr std::chrono::milliseconds kWaitPoll{50};
// Passed to the kill at shutdown; a browser that missed its launch timeout is killed without it.
constexpr std::chrono::seconds kTerminateGrace{2};
// What is kept of the browser's standard error before it is ready.
constexpr std::size_t kMaxStderrLine = 64 * 1024;
constexpr std::size_t kShownOutput = 2000;

// Together with the process id it gives each pool of this process its own profile directory.
std::atomic<std::uint64_t> g_profile_counter{0};

using Descriptor = asio::posix::stream_descriptor;

// Reads what the browser writes until it ends, so its pipes never fill.
async::Awaitable<void> drain(std::shared_ptr<Descriptor> d, std::shared_ptr<asio::streambuf> pending) {
  // Bytes read past the announcement line may still sit in the buffer; nobody needs them any more.
  pending->consume(pending->size());
  std::array<char, 4096> buffer;
  boost::system::error_code ec;
  // End of file arrives as an error too, so the loop ends when the browser closes the pipe.
  while (!ec)
    co_await d->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
}

// The DevTools address the browser announces on its standard error.
async::Awaitable<std::string> announced_endpoint(std::shared_ptr<Descriptor> err,
                                                 std::shared_ptr<asio::streambuf> buffer) {
  // Earlier output, kept only to explain a browser that ends before it is ready.
  std::string seen;
  while (true) {
    boost::system::error_code ec;
    // The count includes the newline. The buffer may already hold part of the next line, so only
    // that many bytes are consumed below.
    const auto n =
        co_await asio::async_read_until(*err, *buffer, '\n', asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::not_found) {
      // A line longer than the buffer is no announcement: drop it.
      buffer->consume(buffer->size());
      continue;
    }
    if (ec) {
      // A cancelled read also ends in an error. Checking first keeps a cancellation from being
      // reported as a browser that ended.
      co_await async::throw_if_cancelled();
      throw BrowserError(fmt::format("browser ended before it was ready: {}", seen), false);
    }
    std::string line(asio::buffers_begin(buffer->data()), asio::buffers_begin(buffer->data()) + n);
    buffer->consume(n);
    if (auto pos = line.find(kListening); pos != std::string::npos) {
      auto url = line.substr(pos + kListening.size());
      while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
      co_return url;
    }
    // Stops at 2000 characters in total: with 1990 already kept, only 10 of the next line are
    // added.
    if (seen.size() < kShownOutput) seen += line.substr(0, kShownOutput - seen.size());
  }
}

// "127.0.0.1:PORT" of "ws://127.0.0.1:PORT/devtools/browser/...".
std::string http_authority(std::string_view ws_url) {
  // An address without a scheme is read from its start, and one without a slash is taken whole.
  auto rest = ws_url.substr(ws_url.find("://") == std::string_view::npos ? 0 : ws_url.find("://") + 3);
  return std::string(rest.substr(0, rest.find('/')));
}

// One page's DevTools connection: commands answered in order, events noted.
class PageSession {
 public:
  explicit PageSession(net::WebSocket ws) : ws_(std::move(ws)) {}

  // Sends one command and reads messages until the reply with its id comes. Other messages in
  // between are dropped after next() has looked at them for the load event. Two calls must not
  // overlap on one session, since each could swallow the other's reply.
  async::Awaitable<json::Value> call(std::string method, json::Value params = json::Value::object()) {
    const auto id = ++next_id_;
    co_await ws_.send_text(json::to_string(json::Value{{"id", id}, {"method", method}, {"params", params}}));
    while (true) {
      auto message = co_await next();
      if (message.contains("id") && message["id"] == id) {
        if (message.contains("error"))
          throw BrowserError(fmt::format("{} failed: {}", method, json::to_string(message["error"])), false);
        // A reply without a result gives an empty object, so callers can look up fields without a
        // check of their own.
        co_return message.value("result", json::Value::object());
      }
    }
  }

  // The event may already have been seen while a call was waiting for its reply. Without the flag
  // this would wait for a second one that need not come.
  async::Awaitable<void> wait_for_load() {
    while (!loaded_) co_await next();
  }

 private:
  async::Awaitable<json::Value> next() {
    auto text = co_await ws_.receive();
    if (!text) throw BrowserError("the browser closed the page's connection", true);
    auto message = json::parse(*text);
    // Replies carry no method, so the empty default keeps them from matching. The flag is never
    // cleared, so a session serves a single navigation.
    if (message.value("method", "") == "Page.loadEventFired") loaded_ = true;
    co_return message;
  }

  net::WebSocket ws_;
  std::int64_t next_id_ = 0;
  bool loaded_ = false;
};

async::Awaitable<std::string> drive_page(std::string authority, std::string url,
                                         std::optional<WaitCondition> wait, std::string target_id,
                                         std::string page_ws) {
  auto ex = co_await asio::this_coro::executor;
  // This is the page's own endpoint, not the browser's, so commands need no session id.
  PageSession page(co_await net::WebSocket::connect(ex, page_ws));
  // Page events are sent only once this domain is enabled. Doing it after the navigation could
  // miss the load event.
  co_await page.call("Page.enable");
  // A failed navigation is reported in the reply's errorText, not as a protocol error, so call()
  // does not throw for it.
  auto navigated = co_await page.call("Page.navigate", {{"url", url}});
  if (navigated.contains("errorText") && navigated["errorText"].is_string())
    throw BrowserError(fmt::format("navigation failed: {}", navigated["errorText"].get<std::string>()), true);
  co_await page.wait_for_load();
  if (wait) {
    // Encoding the selector as JSON makes it a JavaScript string literal, so quotes in it cannot
    // end the string: a[href="x"] becomes "a[href=\"x\"]".
    const auto expression =
        fmt::format("document.querySelector({}) !== null", json::to_string(json::Value(wait->css_selector)));
    // The limit starts after the load event, so the time for loading the page is not taken from
    // it.
    const auto deadline = std::chrono::steady_clock::now() + wait->limit;
    while (true) {
      auto r = co_await page.call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
      if (r["result"].value("value", false) == true) break;
      // Running out of time here is not an error: the page is returned as it stands. The test
      // follows the check, so even a limit of zero looks for the selector once.
      if (std::chrono::steady_clock::now() >= deadline) break;
      co_await async::Clock::real()->sleep(kWaitPoll);
    }
  }
  // Reads the document as scripts have left it, not the source that was sent. The doctype lies
  // outside the root element and is not part of the result.
  auto r = co_await page.call(
      "Runtime.evaluate", {{"expression", "document.documentElement.outerHTML"}, {"returnByValue", true}});
  const auto& value = r["result"]["value"];
  if (!value.is_string()) throw BrowserError("the page has no document", true);
  co_return value.get<std::string>();
}

// Closes the page as best it can: errors are swallowed and the request gets 2 seconds, so a
// browser that does not answer cannot hold up the render for long. Only a cancellation gets out.
async::Awaitable<void> close_target(std::string authority, std::string id) {
  try {
    net::HttpClient client(co_await asio::this_coro::executor);
    net::HttpRequest request("GET", fmt::format("http://{}/json/close/{}", authority, id));
    request.timeout = std::chrono::seconds(2);
    co_await client.send(std::move(request));
  } catch (const std::exception&) {
    // A page left open goes with the browser at shutdown.
  }
  // The client reports its own cancellation as an HTTP error.
  co_await async::throw_if_cancelled();
}

}  // namespace

// Held through shared pointers: a render keeps its own, so the child object outlives a shutdown
// that takes the pool's pointer meanwhile.
struct BrowserPool::Running {
  async::Child child;
  std::string endpoint;   // ws:// of the browser
  std::string authority;  // host:port of its HTTP endpoints
};

// Builds the argument list without starting anything. Port 0 lets the system choose a free port,
// which is why the launch has to read the real address from the browser's output. Extra arguments
// from the configuration follow the built-in ones, and the blank start page comes last.
std::vector<std::string> browser_command(const std::filesystem::path& executable,
                                         const BrowserPoolConfig& config,
                                         const std::filesystem::path& profile_dir, bool as_root) {
  std::vector<std::string> argv{executable.string()};
  if (config.headless) argv.push_back("--headless");
  // Nothing the browser would fetch on its own, and no state from earlier runs.
  for (const char* flag :
       {"--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--disable-default-apps", "--disable-extensions", "--no-first-run", "--no-default-browser-check",
        "--disable-gpu", "--mute-audio", "--metrics-recording-only", "--password-store=basic"})
    argv.emplace_back(flag);
  argv.push_back("--user-data-dir=" + profile_dir.string());
  // The sandbox refuses to start as root.
  if (as_root) argv.push_back("--no-sandbox");
  if (config.proxy_url) argv.push_back("--proxy-server=" + *config.proxy_url);
  for (const auto& a : config.launch_args) argv.push_back(a);
  argv.push_back("about:blank");
  return argv;
}

// Starts no process; the first render does that.
std::shared_ptr<BrowserPool> BrowserPool::create(BrowserPoolConfig config) {
  return std::shared_ptr<BrowserPool>(new BrowserPool(std::move(config)));
}

// A limit of 0 tabs is raised to 1, since with no slot at all a render would wait forever.
BrowserPool::BrowserPool(BrowserPoolConfig config)
    : config_(std::move(config)),
      profile_dir_(std::filesystem::temp_directory_path() /
                   fmt::format("nyx-browser-{}-{}", ::getpid(), g_profile_counter.fetch_add(1))),
      tabs_(std::max<std::size_t>(config_.max_tabs, 1)) {}

BrowserPool::~BrowserPool() {
  // The Child kills and reaps what is left of the browser.
  running_.reset();
  // The browser is gone by now and cannot write new files into the directory. The error code
  // overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(profile_dir_, ec);
}

// Empty before the first launch and after a shutdown. The lock is needed because both change the
// value from coroutines while any thread may ask.
std::optional<int> BrowserPool::browser_pid() const {
  std::lock_guard lock(pid_mutex_);
  return pid_;
}

// Runs with the pool's lock held by running_browser(). A failure leaves running_ empty, so the
// next render tries a new launch.
async::Awaitable<std::shared_ptr<BrowserPool::Running>> BrowserPool::launch() {
  std::filesystem::path executable;
  if (config_.provider.kind == BrowserProvider::Kind::Lightpanda)
    throw BrowserError("rendering through Lightpanda is not supported", false);
  if (config_.provider.executable) {
    // A configured path is used as given, without the search for an installed browser.
    executable = *config_.provider.executable;
  } else {
    auto status = browser_status(false);
    if (!status.available || !status.executable)
      throw BrowserError("no Chrome or Chromium browser found", false);
    executable = *status.executable;
  }
  std::error_code ec;
  std::filesystem::create_directories(profile_dir_, ec);
  if (ec) throw BrowserError(fmt::format("cannot create the browser profile: {}", ec.message()), false);
  async::ProcessOptions options;
  options.argv = browser_command(executable, config_, profile_dir_, ::geteuid() == 0);
  auto ex = co_await asio::this_coro::executor;
  auto running = std::make_shared<Running>(Running{async::Child::spawn(ex, options), {}, {}});
  auto pipes = running->child.take_pipes();
  // From here the descriptors own the pipe ends and close them when the last pointer goes.
  auto out = std::make_shared<Descriptor>(ex, pipes.stdout_fd);
  auto err = std::make_shared<Descriptor>(ex, pipes.stderr_fd);
  // Nothing is ever written to the browser, so our end of its input is closed at once.
  if (pipes.stdin_fd >= 0) ::close(pipes.stdin_fd);
  // The size limit is what makes an overlong line show up as not_found in announced_endpoint()
  // instead of growing the buffer without end.
  auto buffer = std::make_shared<asio::streambuf>(kMaxStderrLine);
  // An empty result means the timeout passed.
  auto endpoint = co_await async::with_timeout(config_.launch_timeout, announced_endpoint(err, buffer));
  // Both drains start before the timeout is examined, so the browser cannot block on a full pipe
  // while it is being killed either. They run detached and hold their descriptors themselves.
  async::spawn(ex, drain(out, std::make_shared<asio::streambuf>())).detach();
  async::spawn(ex, drain(err, buffer)).detach();
  if (!endpoint) {
    co_await running->child.kill();
    throw BrowserError("the browser did not open its DevTools endpoint in time", true);
  }
  running->endpoint = *endpoint;
  running->authority = http_authority(*endpoint);
  {
    // A plain mutex, so it is held only for the assignment and never across a co_await.
    std::lock_guard lock(pid_mutex_);
    pid_ = running->child.pid();
  }
  co_return running;
}

async::Awaitable<std::shared_ptr<BrowserPool::Running>> BrowserPool::running_browser() {
  // One launch at a time: later renders wait for the first one's browser.
  auto guard = co_await lock_.lock();
  // Tested again under the lock, because a shutdown may have begun while this render waited for
  // it. Otherwise a browser could be launched after the pool was closed.
  if (closed_) throw BrowserError("the browser pool is shut down", false);
  if (!running_) running_ = co_await launch();
  co_return running_;
}

async::Awaitable<std::string> BrowserPool::render(std::string url, std::optional<WaitCondition> wait,
                                                  std::chrono::milliseconds timeout) {
  if (closed_) throw BrowserError("the browser pool is shut down", false);
  // The slot is held until this coroutine ends, so no more than the configured number of pages is
  // rendered at once.
  auto tab = co_await tabs_.acquire();
  // Waiting for a slot can take long, and the pool may have been shut down meanwhile.
  if (closed_) throw BrowserError("the browser pool is shut down", false);
  auto running = co_await running_browser();
  auto ex = co_await asio::this_coro::executor;
  std::string target_id;
  std::string page_ws;
  {
    net::HttpClient client(ex);
    // The page opens blank, so the navigation starts only when drive_page() is connected and
    // listens for events.
    net::HttpRequest request("PUT", fmt::format("http://{}/json/new?about:blank", running->authority));
    request.timeout = std::chrono::seconds(5);
    net::HttpResponse response;
    try {
      response = co_await client.send(std::move(request));
    } catch (const net::HttpError& e) {
      // The client reports a cancellation as its own error; it is turned back into the aborted
      // operation that callers expect.
      if (e.kind() == net::HttpErrorKind::Cancelled)
        throw boost::system::system_error(asio::error::operation_aborted);
      throw BrowserError(fmt::format("cannot open a page: {}", e.what()), true);
    }
    if (response.status != 200)
      throw BrowserError(fmt::format("cannot open a page: HTTP {}", response.status), true);
    auto target = json::parse(response.body);
    // Missing fields read as empty strings. Without the page's WebSocket address there is nothing
    // to connect to, so that case fails here.
    target_id = target.value("id", "");
    page_ws = target.value("webSocketDebuggerUrl", "");
    if (page_ws.empty()) throw BrowserError("the browser gave no page endpoint", true);
  }
  // The error is stored because co_await is not allowed inside a catch handler, and the page still
  // has to be closed before it is thrown on.
  std::exception_ptr failure;
  std::optional<std::string> html;
  try {
    // The timeout covers connecting, loading, the selector wait and reading the document, but not
    // the launch or opening the page. A selector limit of 30 s under a timeout of 10 s therefore
    // ends as a timeout after 10 s.
    auto done =
        co_await async::with_timeout(timeout, drive_page(running->authority, url, wait, target_id, page_ws));
    if (!done) throw BrowserError(fmt::format("rendering timed out after {} ms", timeout.count()), true);
    html = std::move(*done);
  } catch (const BrowserError&) {
    failure = std::current_exception();
  } catch (const net::WebSocketError& e) {
    failure = std::make_exception_ptr(BrowserError(e.what(), true));
  } catch (const json::Error& e) {
    failure = std::make_exception_ptr(
        BrowserError(fmt::format("unreadable DevTools message: {}", e.what()), false));
  }
  // A cancelled socket surfaces as a connection failure: keep it a cancellation.
  if (failure) co_await async::throw_if_cancelled();
  // Closed before the error is thrown on, so a failed render leaves no page open either.
  co_await close_target(running->authority, target_id);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*html);
}

async::Awaitable<void> BrowserPool::shutdown() {
  // Set before waiting for the lock, so renders that have not yet reached the browser turn back at
  // their next check.
  closed_ = true;
  std::shared_ptr<Running> running;
  {
    // Waits for a launch in progress, so its browser is found and ended here rather than left
    // running.
    auto guard = co_await lock_.lock();
    // Moving the pointer out means a second shutdown finds no browser and only repeats the removal
    // of the profile.
    running = std::move(running_);
  }
  if (running) {
    auto ex = co_await asio::this_coro::executor;
    auto task = async::spawn(ex, [](std::shared_ptr<Running> r) -> async::Awaitable<void> {
      co_await r->child.kill(kTerminateGrace);
    }(running));
    // A failure comes back as a result instead of being thrown here. It is logged, and the cleanup
    // below still runs.
    auto result = co_await task.join_result();
    try {
      std::move(result).get();
    } catch (const std::exception& e) {
      NYX_LOG(Warn, kLogTarget, fmt::format("Browser cleanup task failed: {}", e.what()));
    }
    std::lock_guard lock(pid_mutex_);
    pid_.reset();
  }
  // Works on its own copy of the path, so it uses no member of the pool from the blocking thread.
  // Without a runtime it runs directly on the caller's thread.
  auto remove_profile = [dir = profile_dir_] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  };
  // The browser leaves a whole tree in its profile: not on a worker.
  if (async::Runtime::current() != nullptr)
    co_await async::spawn_blocking(std::move(remove_profile));
  else
    remove_profile();
}

}  // namespace nyx::browser
