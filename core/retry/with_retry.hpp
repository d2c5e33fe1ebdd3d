#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation_token.hpp"
#include "async/clock.hpp"
#include "base/error.hpp"
#include "core/retry/attempt_outcome.hpp"
#include "core/retry/retry_config.hpp"

namespace nyx::retry {

namespace detail {

template <class A>
struct OutcomeValue;
template <class T>
struct OutcomeValue<boost::asio::awaitable<AttemptOutcome<T>>> {
  using type = T;
};

// The delay before the next attempt: the server's demand as it is, else the
// jittered back-off.
std::chrono::nanoseconds next_delay(const RetryConfig& config, std::uint32_t attempt,
                                    std::optional<std::chrono::nanoseconds> retry_after);
void log_retrying(const RetryConfig& config, std::uint16_t status, std::uint32_t attempt,
                  std::chrono::nanoseconds delay);
void log_succeeded_after(std::uint32_t retries);
nyx::Error exhausted(const RetryConfig& config, std::optional<std::uint16_t> last_status,
                     const std::string& last_body);
// Sleeps `delay` on `clock`; throws "HTTP request cancelled" as soon as
// `cancel` fires (a Retry-After wait may last minutes).
boost::asio::awaitable<void> sleep_unless_cancelled(std::shared_ptr<async::Clock> clock,
                                                    std::chrono::nanoseconds delay,
                                                    std::optional<async::CancellationToken> cancel);

}  // namespace detail

// Runs `attempt` (a callable giving awaitable<AttemptOutcome<T>>) until an
// attempt succeeds, one fails for good, or `config.max_retries` retries have
// failed too, sleeping on `clock` between attempts. An attempt reports
// cancellation as Fatal; the sleeps race `cancel`, so a cancelled call ends
// at once with "HTTP request cancelled" instead of waiting out a back-off.
// Abandoning the awaitable abandons a pending sleep too.
template <class F, class T = typename detail::OutcomeValue<std::invoke_result_t<F&>>::type>
boost::asio::awaitable<T> with_retry(RetryConfig config, F attempt,
                                     std::shared_ptr<async::Clock> clock = async::Clock::real(),
                                     std::optional<async::CancellationToken> cancel = std::nullopt) {
  using Outcome = AttemptOutcome<T>;
  std::optional<std::uint16_t> last_status;
  std::string last_body;
  for (std::uint32_t n = 0;; ++n) {
    Outcome outcome = co_await attempt();
    if (auto* success = std::get_if<typename Outcome::Success>(&outcome.value)) {
      if (n > 0) detail::log_succeeded_after(n);
      co_return std::move(success->value);
    }
    if (auto* fatal = std::get_if<typename Outcome::Fatal>(&outcome.value))
      std::rethrow_exception(fatal->error);
    auto& retryable = std::get<typename Outcome::Retryable>(outcome.value);
    last_status = retryable.status;
    last_body = std::move(retryable.body);
    if (n >= config.max_retries) break;
    const auto delay = detail::next_delay(config, n, retryable.retry_after);
    detail::log_retrying(config, retryable.status, n, delay);
    co_await detail::sleep_unless_cancelled(clock, delay, cancel);
  }
  throw detail::exhausted(config, last_status, last_body);
}

}  // namespace nyx::retry
