/*
 * Supplies the non-template steps of the with_retry loop: choosing a delay, logging, building the
 * final error and sleeping. After a retryable failure the loop asks for the delay, logs it and
 * then sleeps. Attempt numbers arrive counted from zero and are shown counted from one.
 */
#include "core/retry/with_retry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "async/clock.hpp"
#include "async/select.hpp"
#include "base/debug/duration.hpp"
#include "base/log.hpp"
#include "core/retry/status_text.hpp"

namespace nyx::retry::detail {

namespace {
constexpr const char* kTarget = "nyx_code_core::retry";
}  // namespace

std::chrono::nanoseconds next_delay(const RetryConfig& config, std::uint32_t attempt,
                                    std::optional<std::chrono::nanoseconds> retry_after) {
  // A server-given wait bypasses both the back-off calculation and its jitter.
  if (retry_after) return *retry_after;
  const auto ms = backoff_delay(config, attempt, jitter_seed());
  // A back-off beyond the clock's range saturates (and never ends).
  return async::saturating_duration(static_cast<std::uint64_t>(std::max<std::int64_t>(ms.count(), 0)));
}

void log_retrying(const RetryConfig& config, std::uint16_t status, std::uint32_t attempt,
                  std::chrono::nanoseconds delay) {
  if (!log::enabled(log::Level::Warn)) return;
  // Both numbers are widened before adding one, so the largest 32-bit value does not wrap to 0.
  // With max_retries 3, attempt 0 reads as "attempt 1/4".
  const std::string message = fmt::format(
      "LLM API request failed with {} (attempt {}/{}), retrying in {}", status_text(status),
      std::uint64_t{attempt} + 1, std::uint64_t{config.max_retries} + 1, debug::format_duration(delay));
  log::emit(log::Level::Warn, kTarget, message, {});
}

void log_succeeded_after(std::uint32_t retries) {
  NYX_LOG(Info, kTarget, fmt::format("LLM API request succeeded after {} retries", retries));
}

nyx::Error exhausted(const RetryConfig& config, std::optional<std::uint16_t> last_status,
                     const std::string& last_body) {
  return nyx::Error(fmt::format("LLM API request failed after {} attempts. Last status: {} Body: {}",
                                std::uint64_t{config.max_retries} + 1, status_text(last_status.value_or(500)),
                                last_body));
}

boost::asio::awaitable<void> sleep_unless_cancelled(std::shared_ptr<async::Clock> clock,
                                                    std::chrono::nanoseconds delay,
                                                    std::optional<async::CancellationToken> cancel) {
  if (!cancel) {
    co_await clock->sleep(delay);
    co_return;
  }
  // Checked before the sleep is created, so a call that is already cancelled starts no timer.
  if (cancel->is_cancelled()) throw nyx::Error("HTTP request cancelled");
  // The token is listed first, so index 0 means cancellation ended the wait and index 1 means the
  // delay ran out.
  auto woke = co_await async::select_biased(*cancel, clock->sleep(delay));
  if (woke.index() == 0) throw nyx::Error("HTTP request cancelled");
}

}  // namespace nyx::retry::detail
