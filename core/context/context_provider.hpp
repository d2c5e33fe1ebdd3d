#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/context/context_query.hpp"
#include "core/context/context_result.hpp"

namespace nyx::context {

// A source of context items for a prompt. Shared by handle; a run asks every
// provider of its configuration at once, so implementations tolerate
// concurrent calls and keep no per-query state. A provider bounds its own
// work: nothing here puts a time-out on it (a run's cancellation stops
// waiting for it).
class ContextProvider {
 public:
  virtual ~ContextProvider() = default;

  // Becomes the provider of its results and names it in log lines.
  virtual std::string name() const = 0;

  // Throws on failure; the run then goes on without this provider's items.
  virtual boost::asio::awaitable<ContextResult> query(ContextQuery query) = 0;

  // Told once a run with a session ended with its answer, so the provider can
  // learn from the exchange. Does nothing unless overridden.
  virtual boost::asio::awaitable<void> on_turn_complete(std::string session_id, std::string prompt,
                                                        std::string response);
};

}  // namespace nyx::context
