#pragma once

// Runs `count` awaitables made by `start(i)` with at most `width` of them
// started and not yet collected, collecting strictly in index order: a slow
// early call holds back the start of later ones even when those behind it
// have finished. The caller's coroutine starts, collects and cancels them
// all: none is a task of its own, none outlives the caller's interest (when
// the caller is abandoned, the calls still running are cancelled with it).
// Each call runs on a strand of its own over the caller's pool, so calls in
// the window use several cores; a task spawned from the caller's strand
// would share that strand and take turns with its siblings.

#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "async/oneshot.hpp"
#include "async/separate_strand.hpp"

namespace nyx::tools::builtin {

namespace detail {

template <class T>
using WindowOutcome = std::variant<T, std::exception_ptr>;

template <class T>
struct WindowEntry {
  boost::asio::any_io_executor strand;  // where the call runs; its cancellation is emitted there
  boost::asio::cancellation_signal signal;
  std::optional<async::oneshot::Sender<WindowOutcome<T>>> tx;
};

// A completion with no executor of its own, so co_spawn forwards the
// entry's cancellation inline rather than posting a bare pointer to it.
template <class T>
struct WindowCompletion {
  using cancellation_slot_type = boost::asio::cancellation_slot;
  cancellation_slot_type get_cancellation_slot() const noexcept { return entry->signal.slot(); }
  void operator()(std::exception_ptr e, T value) {
    if (e) {
      entry->tx->send(WindowOutcome<T>(std::in_place_index<1>, e));
    } else {
      entry->tx->send(WindowOutcome<T>(std::in_place_index<0>, std::move(value)));
    }
  }
  std::shared_ptr<WindowEntry<T>> entry;
};

template <class T>
struct WindowSlot {
  std::shared_ptr<WindowEntry<T>> entry;
  async::oneshot::Receiver<WindowOutcome<T>> rx;
};

// Cancels what is still in the window when the caller goes away early.
template <class T>
struct WindowGuard {
  std::deque<WindowSlot<T>>& window;
  ~WindowGuard() {
    for (auto& slot : window) {
      boost::asio::post(slot.entry->strand, [entry = slot.entry] {
        entry->signal.emit(boost::asio::cancellation_type::terminal);
      });
    }
  }
};

}  // namespace detail

// `start(i)` gives a boost::asio::awaitable<T>; T must be default-constructible.
// An exception of a call is rethrown when its turn to be collected comes.
template <class T, class Start>
boost::asio::awaitable<std::vector<T>> run_ordered_window(std::size_t count, std::size_t width, Start start) {
  if (width == 0) width = 1;
  const boost::asio::any_io_executor ex = co_await boost::asio::this_coro::executor;
  std::vector<T> out;
  out.reserve(count);
  std::deque<detail::WindowSlot<T>> window;
  detail::WindowGuard<T> guard{window};
  std::size_t next = 0;
  while (out.size() < count) {
    while (next < count && window.size() < width) {
      auto entry = std::make_shared<detail::WindowEntry<T>>();
      entry->strand = async::separate_strand(ex);
      auto [tx, rx] = async::oneshot::channel<detail::WindowOutcome<T>>();
      entry->tx.emplace(std::move(tx));
      // Posted, not spawned from here: a spawn dispatches, so the call would
      // run on this thread up to its first wait before the next one starts.
      boost::asio::post(entry->strand, [entry, work = start(next)]() mutable {
        boost::asio::co_spawn(entry->strand, std::move(work), detail::WindowCompletion<T>{entry});
      });
      window.push_back(detail::WindowSlot<T>{std::move(entry), std::move(rx)});
      ++next;
    }
    auto head = window.front().rx.recv();
    std::optional<detail::WindowOutcome<T>> got = co_await std::move(head);
    window.pop_front();
    // Nothing sent: the runtime went down before the call could start or end.
    if (!got) throw boost::system::system_error(boost::asio::error::operation_aborted);
    if (got->index() == 1) std::rethrow_exception(std::get<1>(*got));
    out.push_back(std::move(std::get<0>(*got)));
  }
  co_return out;
}

}  // namespace nyx::tools::builtin
