#pragma once

#include <utility>
#include <variant>
#include <vector>

#include "async/cancellation_token.hpp"
#include "async/mpsc.hpp"
#include "async/select.hpp"
#include "async/task.hpp"

namespace nyx::async {

// Sends `items` in order, waiting while the channel is full. False when the
// sender should stop: the receiver is gone (the items from the refused one on
// are dropped) or `cancel` fired during a wait. Takes everything by value:
// the caller may be gone by the time a wait ends.
template <class T>
Awaitable<bool> send_all(std::vector<T> items, mpsc::Sender<T> tx, CancellationToken cancel) {
  for (T& item : items) {
    auto sent = tx.try_send(std::move(item));
    if (sent.status == mpsc::SendStatus::Full) {
      auto r = co_await select_biased(cancel, tx.send(std::move(*sent.value)));
      if (r.index() == 0) co_return false;
      sent = std::move(std::get<1>(r));
    }
    if (sent.status == mpsc::SendStatus::Closed) co_return false;
  }
  co_return true;
}

}  // namespace nyx::async
