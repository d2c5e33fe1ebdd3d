#include "core/llm/streaming/stream_pump.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include "async/select.hpp"
#include "async/send_all.hpp"
#include "async/task.hpp"
#include "base/log.hpp"

namespace nyx::llm {

namespace asio = boost::asio;

namespace {

using Sender = async::mpsc::Sender<StreamEvent>;

// Beside the caller, on its executor: a runtime's shutdown then aborts the
// task and waits for it, whichever thread started the call.
asio::awaitable<void> spawn_beside_caller(asio::awaitable<void> task) {
  async::spawn(co_await asio::this_coro::executor, std::move(task)).detach();
}

// One item of the body: a chunk, its end, or the failure that ended it.
struct BodyItem {
  std::optional<std::string> chunk;
  std::optional<std::string> error;
};

asio::awaitable<BodyItem> next_item(asio::awaitable<std::optional<std::string>> next) {
  try {
    // Awaited apart from the aggregate: GCC 12 mishandles temporaries of a
    // co_await inside a braced initializer.
    std::optional<std::string> chunk = co_await std::move(next);
    co_return BodyItem{std::move(chunk), std::nullopt};
  } catch (const std::exception& e) {
    if (async::is_operation_aborted(std::current_exception())) throw;
    co_return BodyItem{std::nullopt, std::string(e.what())};
  }
}

}  // namespace

asio::awaitable<void> pump_stream(http::ByteStream stream, std::unique_ptr<StreamDecoder> decoder,
                                  async::CancellationToken cancel, Sender tx, std::string log_target) {
  // The call's cancellation or the receiver's departure abandons the body at
  // once, on whichever thread it happens, until the pump ends.
  auto stop = cancel.child_token();
  tx.cancel_on_close(stop);
  const auto abandon = stop.on_cancel(stream.canceller());

  std::vector<StreamEvent> events;
  for (;;) {
    if (stop.is_cancelled()) co_return;
    auto read = next_item(stream.next());
    BodyItem item = co_await std::move(read);
    if (stop.is_cancelled()) co_return;
    if (item.chunk) {
      bool done = false;
      try {
        done = decoder->feed(*item.chunk, events);
      } catch (const std::exception& e) {
        item.error = e.what();  // an event past the size limit fails the stream
      }
      if (!item.error) {
        // The next chunk likely gives as many events: reserve for them at once.
        const std::size_t count = events.size();
        auto send = async::send_all(std::exchange(events, {}), tx, cancel);
        events.reserve(count);
        if (!co_await std::move(send) || done) co_return;
        continue;
      }
    }
    if (item.error) NYX_LOG(Error, log_target, fmt::format("Stream error: {}", *item.error));
    decoder->finish(item.error.has_value(), events);
    auto send = async::send_all(std::exchange(events, {}), tx, cancel);
    co_await std::move(send);
    co_return;
  }
}

asio::awaitable<StreamReceiver> start_stream_pump(http::ByteStream stream,
                                                  std::unique_ptr<StreamDecoder> decoder,
                                                  async::CancellationToken cancel, std::string log_target) {
  auto [tx, rx] = async::mpsc::channel<StreamEvent>(kStreamChannelCapacity);
  auto pump = pump_stream(std::move(stream), std::move(decoder), std::move(cancel), std::move(tx),
                          std::move(log_target));
  co_await spawn_beside_caller(std::move(pump));
  co_return std::move(rx);
}

}  // namespace nyx::llm
