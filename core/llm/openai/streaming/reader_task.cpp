#include "core/llm/openai/streaming/reader_task.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>
#include <functional>

#include "async/runtime.hpp"
#include "async/select.hpp"
#include "async/send_all.hpp"
#include "async/task.hpp"
#include "base/log.hpp"

namespace nyx::llm::openai {

namespace asio = boost::asio;

namespace {

using Sender = async::mpsc::Sender<StreamEvent>;

// One item of the body: a chunk, its end, or the failure that ended it.
struct BodyItem {
  std::optional<std::string> chunk;
  std::optional<std::string> error;
};

asio::awaitable<BodyItem> next_item(http::ByteStream& stream) {
  try {
    // Awaited apart from the aggregate: GCC 12 mishandles temporaries of a
    // co_await inside a braced initializer.
    std::optional<std::string> chunk = co_await stream.next();
    co_return BodyItem{std::move(chunk), std::nullopt};
  } catch (const std::exception& e) {
    if (async::is_operation_aborted(std::current_exception())) throw;
    co_return BodyItem{std::nullopt, std::string(e.what())};
  }
}

// Turns the call's cancellation and the receiver's departure into an abandon
// of the body, so that a read waiting for the provider ends at once. One
// watcher per stream, gone with the reader (`reader_done`).
asio::awaitable<void> watch(async::CancellationToken cancel, asio::awaitable<void> receiver_gone,
                            async::CancellationToken reader_done, std::function<void()> abandon_body) {
  auto r =
      co_await async::select_biased(cancel.cancelled(), std::move(receiver_gone), reader_done.cancelled());
  if (r.index() != 2) abandon_body();
}

}  // namespace

asio::awaitable<void> run_stream_reader(http::ByteStream stream, StreamReader reader,
                                        async::CancellationToken cancel, Sender tx) {
  async::CancellationToken reader_done;
  struct Finish {
    async::CancellationToken token;
    ~Finish() { token.cancel(); }
  } finish_watcher{reader_done};
  auto watcher = watch(cancel, tx.closed(), reader_done, stream.canceller());
  if (async::Runtime::current() != nullptr) {
    async::spawn_detached(std::move(watcher));  // the runtime waits for it when it shuts down
  } else {
    async::spawn(co_await asio::this_coro::executor, std::move(watcher)).detach();
  }

  std::vector<StreamEvent> events;
  // The token and the receiver are looked at before every item, and again
  // once it has arrived: they win over an item that came at the same time.
  auto should_end = [&] { return cancel.is_cancelled() || tx.is_closed(); };
  for (;;) {
    if (should_end()) co_return;
    BodyItem item = co_await next_item(stream);
    if (should_end()) co_return;
    if (item.chunk) {
      bool done = false;
      try {
        done = reader.feed(*item.chunk, events);
      } catch (const std::exception& e) {
        item.error = e.what();  // an event past the size limit fails the stream
      }
      if (!item.error) {
        if (!co_await async::send_all(events, tx, cancel) || done) co_return;
        continue;
      }
    }
    if (item.error) NYX_LOG(Error, kStreamingLogTarget, fmt::format("Stream error: {}", *item.error));
    reader.finish(item.error.has_value(), events);
    co_await async::send_all(events, tx, cancel);
    co_return;
  }
}

}  // namespace nyx::llm::openai
