#pragma once

#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/llm/client.hpp"
#include "core/llm/stream_event.hpp"

namespace nyx::testing {

// Everything a streamed model call gave out, in order.
struct ReceivedEvents {
  std::vector<llm::StreamEvent> events;

  // The concatenated text deltas.
  std::string text() const {
    std::string out;
    for (const auto& e : events) {
      if (const auto* d = e.get_if<llm::StreamEvent::TextDelta>()) out += d->text;
    }
    return out;
  }
  // The events before the final Done, if there is one.
  std::vector<llm::StreamEvent> pieces() const {
    if (done()) return {events.begin(), events.end() - 1};
    return events;
  }
  // The response of the final Done event, or nullptr when the stream ended without one.
  const llm::LlmResponse* done() const {
    const auto* d = events.empty() ? nullptr : events.back().get_if<llm::StreamEvent::Done>();
    return d ? &d->response : nullptr;
  }
};

// `events` with the timings of Done left out (they differ run by run), to
// compare two streams of the same answer.
inline std::vector<llm::StreamEvent> untimed(std::vector<llm::StreamEvent> events) {
  for (auto& e : events) {
    if (auto* done = e.get_if<llm::StreamEvent::Done>(); done && done->response.meta) {
      done->response.meta->first_token_ms.reset();
      done->response.meta->duration_ms.reset();
    }
  }
  return events;
}

// Starts the call and receives until the stream ends.
inline boost::asio::awaitable<ReceivedEvents> drain(boost::asio::awaitable<llm::StreamReceiver> call) {
  llm::StreamReceiver rx = co_await std::move(call);
  ReceivedEvents r;
  while (auto event = co_await rx.recv()) r.events.push_back(std::move(*event));
  co_return r;
}

}  // namespace nyx::testing
