/*
 * Tests the retry parts one by one and then the loop that joins them. The first tests cover plain
 * functions: reading Retry-After, computing back-off, naming statuses, and judging whether an
 * error is transient or marked as final. The WithRetryTest cases play a script of attempt outcomes
 * through with_retry, then compare the result or error, the attempt count, the log and the time
 * that passed. Sleeps run on a manual clock, so waits of minutes cost no real time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/cancellation_token.hpp"
#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "core/retry/non_retryable.hpp"
#include "core/retry/retry_config.hpp"
#include "core/retry/status_text.hpp"
#include "core/retry/transient.hpp"
#include "core/retry/with_retry.hpp"

namespace nyx::retry {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(RetryAfterTest, AcceptsOnlyNumbersOfSecondsAboveZeroUpTo300) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::chrono::nanoseconds> delay;
  };
  // The edges matter most: 300 passes and 300.000001 does not, while 1e400 overflows a double and
  // 1e-400 underflows.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"301", std::nullopt},
      {"300.000001", std::nullopt},
      {"soon", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"", std::nullopt},
      {"inf", std::nullopt},
      {"NaN", std::nullopt},
      {"1e400", std::nullopt},
      {"1e-400", std::nullopt},
      {"0x10", std::nullopt},
      {"1 0", std::nullopt},
      {".", std::nullopt},
      {"300", 300s},
      {"  1.5 ", 1500ms},
      {"\t2\n", 2s},
      {"1e2", 100s},
      {"+2", 2s},
      {".5", 500ms},
      {"7.", 7s},
      {"0.000000001", 1ns},
      {"0.0000000016", 2ns},  // rounded to the nearest nanosecond
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> text;
    // The view points into the case's own string, which outlives the call.
    if (c.text) text = *c.text;
    EXPECT_EQ(RetryConfig::parse_retry_after(text), c.delay) << (c.text ? *c.text : "(absent)");
  }
}

TEST(RetryConfigTest, DefaultPolicy) {
  const RetryConfig config;
  for (std::uint16_t s : {408, 429, 500, 502, 503, 504, 529}) EXPECT_TRUE(config.is_retryable_status(s)) << s;
  // 501 shows that the check goes by list and not by the whole 5xx range.
  for (std::uint16_t s : {200, 400, 401, 404, 501}) EXPECT_FALSE(config.is_retryable_status(s)) << s;
  EXPECT_EQ(config.initial_delay_ms, 1000u);
  EXPECT_EQ(config.max_delay_ms, 30000u);
  EXPECT_EQ(config.max_retries, 10u);
}

TEST(BackoffTest, JitterStaysWithinAQuarterOfTheBase) {
  const RetryConfig config;
  // Seeds over the whole nanosecond range, plus the extremes.
  for (std::uint64_t seed : {0ull, 1ull, 499ull, 500ull, 123456789ull, 999999999ull}) {
    // Attempt 0 has a base of 1000, and a quarter of that is 250 either way.
    const auto first = backoff_delay(config, 0, seed).count();
    EXPECT_GE(first, 750) << seed;
    EXPECT_LE(first, 1250) << seed;
    // From attempt 5 on the base is capped: 1000 * 32 is 32000, above 30000. A quarter of the cap
    // is 7500, hence 22500 to 37500.
    for (std::uint32_t n = 5; n < 40; ++n) {
      const auto later = backoff_delay(config, n, seed).count();
      EXPECT_GE(later, 22500) << n;
      EXPECT_LE(later, 37500) << n;
    }
  }
}

TEST(BackoffTest, FollowsTheSeededFormula) {
  const RetryConfig config;
  // base 1000, q 250: 750 + (seed ^ 0) % 501
  EXPECT_EQ(backoff_delay(config, 0, 0).count(), 750);
  // 500 is the largest remainder of 501, which gives the top of the range.
  EXPECT_EQ(backoff_delay(config, 0, 500).count(), 1250);
  // 501 wraps round to remainder 0, the bottom of the range.
  EXPECT_EQ(backoff_delay(config, 0, 501).count(), 750);
  // base 2000, q 500: 1500 + (seed ^ 0x517CC1B727220A95) % 1001
  const std::uint64_t h = 7 ^ 0x517CC1B727220A95ULL;
  EXPECT_EQ(backoff_delay(config, 1, 7).count(), static_cast<long>(1500 + h % 1001));
  // Exponent stops at 10: with no cap, attempts 10 and 20 have the same base.
  RetryConfig uncapped;
  // Lifts the cap, which would otherwise hide where the exponent stops.
  uncapped.max_delay_ms = UINT64_MAX;
  for (std::uint64_t n : {10ull, 20ull}) {
    const std::uint64_t hn = n * 0x517CC1B727220A95ULL;
    // The base is 1000 * 1024 = 1024000 and q is 256000, so the delay is 768000 plus a remainder
    // of 512001. The seed is 0, so the hash is the attempt's product alone.
    EXPECT_EQ(backoff_delay(uncapped, static_cast<std::uint32_t>(n), 0).count(),
              static_cast<long>(768000 + hn % 512001));
  }
}

TEST(BackoffTest, SmallBasesHaveNoJitterAndHugeOnesSaturate) {
  RetryConfig tiny;
  // A quarter of 3 is 0 in whole numbers, so there is no room for jitter.
  tiny.initial_delay_ms = 3;
  EXPECT_EQ(backoff_delay(tiny, 0, 987654321).count(), 3);
  RetryConfig huge;
  // Eight times this value does not fit in 64 bits, so the base saturates. Even less a quarter it
  // is above the signed maximum, and the result is clamped whatever the seed.
  huge.initial_delay_ms = UINT64_MAX / 2;
  huge.max_delay_ms = UINT64_MAX;
  for (std::uint64_t seed : {0ull, 999999999ull}) {
    EXPECT_EQ(backoff_delay(huge, 3, seed), std::chrono::milliseconds::max());
  }
}

TEST(StatusTextTest, CanonicalReasonOrUnknown) {
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(400), "400 Bad Request");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  // 529 is retried by default yet has no standard reason phrase, so it gets the placeholder.
  EXPECT_EQ(status_text(529), "529 <unknown status code>");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST(TransientTest, JudgesTheWholeChainWithoutRegardToCase) {
  struct Case {
    std::string text;
    bool transient;
  };
  // The texts mix upper and lower case. The false cases include a cancelled request, which must
  // not count as a network failure.
  const std::vector<Case> cases = {
      {"operation timed out after 90000 ms", true},
      {"Timeout was reached", true},
      {"connection reset by peer", true},
      {"Broken pipe", true},
      {"error sending request for url (http://x/): connection refused", true},
      {"body error for url (http://x/): incomplete message", true},
      {"dns error: failed to resolve host", true},
      {"Network is unreachable", true},
      {"tls handshake failed", true},
      {"error decoding response body", true},
      {"channel closed", true},
      {"Incorrect API key provided", false},
      {"invalid header value for `x-session`", false},
      {"HTTP request cancelled", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_transient_error(c.text), c.transient) << c.text;

  // The cause decides when the outer context names no network failure.
  const nyx::Error wrapped("Failed to send streaming request to http://h/", nyx::Error("Connection REFUSED"));
  EXPECT_TRUE(is_transient_error(wrapped));
  EXPECT_TRUE(is_transient_error(std::make_exception_ptr(wrapped)));
  // Neither the outer text nor the cause names a network failure.
  EXPECT_FALSE(is_transient_error(nyx::Error("OpenAI API error", nyx::Error("the API key is invalid"))));
  // A null pointer holds no error and must be answered with false, not rethrown.
  EXPECT_FALSE(is_transient_error(std::exception_ptr()));
}

TEST(NonRetryableTest, FoundOnlyWhereItWasMade) {
  EXPECT_EQ(non_retryable_llm_error_message(std::make_exception_ptr(NonRetryableLlmError("budget gone"))),
            "budget gone");
  std::exception_ptr nested;
  try {
    try {
      throw NonRetryableLlmError("inner");
    } catch (...) {
      // Wraps the marked error inside a plain one, so finding it means looking past the outer
      // layer.
      std::throw_with_nested(nyx::Error("model call failed"));
    }
  } catch (...) {
    // Must be taken inside the handler, while the exception is still being handled.
    nested = std::current_exception();
  }
  EXPECT_EQ(non_retryable_llm_error_message(nested), "inner");
  EXPECT_EQ(non_retryable_llm_error_message(std::make_exception_ptr(nyx::Error("plain"))), std::nullopt);
}

// with_retry on a virtual clock: sleeps move the clock instead of waiting.
class WithRetryTest : public ::testing::Test {
 protected:
  using Outcome = AttemptOutcome<std::string>;

  // Plays the script through with_retry and blocks until it ends, giving back the value or
  // throwing the loop's error. The script needs an entry for each attempt the loop will make,
  // because the index is not checked.
  std::string run(RetryConfig config, std::vector<Outcome> script) {
    auto outcomes = std::make_shared<std::vector<Outcome>>(std::move(script));
    // A local copy of the pointer lets the lambda share the counter without capturing the fixture.
    auto calls = attempts_;
    auto attempt = [outcomes, calls]() -> asio::awaitable<Outcome> { co_return (*outcomes)[(*calls)++]; };
    return rt_.block_on(with_retry(config, attempt, clock_));
  }

  // Texts of the captured events at one level, in the order the sink returns them.
  std::vector<std::string> messages(log::Level level) const {
    std::vector<std::string> out;
    for (const auto& e : sink_->events()) {
      if (e.level == level) out.push_back(e.message);
    }
    return out;
  }

  // Virtual time since the fixture was built, which is the sum of the loop's sleeps.
  std::chrono::nanoseconds waited() const { return clock_->now() - start_; }

  async::Runtime rt_{{.worker_threads = 1}};
  // The flag makes a sleep advance the clock by itself; the cancellation test builds its clock
  // without it.
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>(true);
  // Initialised from clock_, so it has to be declared after it.
  async::Clock::TimePoint start_ = clock_->now();
  std::shared_ptr<std::size_t> attempts_ = std::make_shared<std::size_t>(0);
  std::shared_ptr<log::CaptureSink> sink_ = std::make_shared<log::CaptureSink>();
  // Declared after sink_, so it is destroyed first, while the sink still exists.
  log::ScopedSink scoped_{sink_};
};

TEST_F(WithRetryTest, SucceedsAtTheThirdAttemptAfterTwoBackoffs) {
  RetryConfig config;
  // Neither failure carries a Retry-After, so both waits come from the back-off.
  const std::string value = run(config, {Outcome::retryable(429, "slow down"),
                                         Outcome::retryable(503, "busy"), Outcome::success("answer")});
  EXPECT_EQ(value, "answer");
  EXPECT_EQ(*attempts_, 3u);
  const auto warns = messages(log::Level::Warn);
  ASSERT_EQ(warns.size(), 2u);
  // Compares the start alone, since the delay at the end varies with the jitter. The 11 is the
  // first attempt plus the default 10 retries.
  EXPECT_TRUE(
      warns[0].starts_with("LLM API request failed with 429 Too Many Requests (attempt 1/11), retrying in "))
      << warns[0];
  EXPECT_TRUE(warns[1].starts_with(
      "LLM API request failed with 503 Service Unavailable (attempt 2/11), retrying in "))
      << warns[1];
  EXPECT_EQ(messages(log::Level::Info),
            std::vector<std::string>{"LLM API request succeeded after 2 retries"});
  // About 1 s then about 2 s, each within a quarter.
  EXPECT_GE(waited(), 750ms + 1500ms);
  EXPECT_LE(waited(), 1250ms + 2500ms);
}

TEST_F(WithRetryTest, RetryAfterIsUsedAsItIsBeyondTheCap) {
  RetryConfig config;
  // 120 s is four times the cap of 30 s, and it gets no jitter either, so the wait and the whole
  // message can be compared exactly.
  run(config, {Outcome::retryable(429, "", 120s), Outcome::success("ok")});
  EXPECT_EQ(waited(), 120s);
  const auto warns = messages(log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0], "LLM API request failed with 429 Too Many Requests (attempt 1/11), retrying in 120s");
}

TEST_F(WithRetryTest, TinyBackoffHasNoJitterAndUnknownStatusesHaveNoReason) {
  RetryConfig config;
  // A base below 4 ms makes the delay exact, so the full log line can be checked.
  config.initial_delay_ms = 3;
  config.max_retries = 2;
  run(config, {Outcome::retryable(529, "overloaded"), Outcome::success("ok")});
  EXPECT_EQ(waited(), 3ms);
  EXPECT_EQ(messages(log::Level::Warn),
            std::vector<std::string>{
                "LLM API request failed with 529 <unknown status code> (attempt 1/3), retrying in 3ms"});
}

TEST_F(WithRetryTest, NoRetriesMeansOneAttemptAndNoWarning) {
  RetryConfig config;
  config.max_retries = 0;
  try {
    // With no retries allowed, the first retryable outcome is already the last one.
    run(config, {Outcome::retryable(429, "slow down")});
    FAIL() << "expected the exhausted-retries error";
  } catch (const nyx::Error& e) {
    EXPECT_STREQ(
        e.what(),
        "LLM API request failed after 1 attempts. Last status: 429 Too Many Requests Body: slow down");
  }
  EXPECT_EQ(*attempts_, 1u);
  EXPECT_TRUE(messages(log::Level::Warn).empty());
  EXPECT_EQ(waited(), 0ns);
}

TEST_F(WithRetryTest, ExhaustedRetriesNameTheLastStatusAndBody) {
  RetryConfig config;
  config.max_retries = 2;
  config.initial_delay_ms = 10;
  try {
    // Three different statuses and bodies show that the error quotes the last attempt and not an
    // earlier one.
    run(config, {Outcome::retryable(500, "a"), Outcome::retryable(502, "b"), Outcome::retryable(503, "c")});
    FAIL() << "expected the exhausted-retries error";
  } catch (const nyx::Error& e) {
    EXPECT_STREQ(e.what(),
                 "LLM API request failed after 3 attempts. Last status: 503 Service Unavailable Body: c");
  }
  EXPECT_EQ(*attempts_, 3u);
  EXPECT_EQ(messages(log::Level::Warn).size(), 2u);  // no sleep after the last attempt
}

TEST_F(WithRetryTest, FatalEndsAtOnceWithItsOwnError) {
  RetryConfig config;
  try {
    // The success at the end must not be reached. The loop stops at the second entry and rethrows
    // that error without wrapping it in the exhausted-retries message.
    run(config,
        {Outcome::retryable(429, ""), Outcome::fatal(nyx::Error("bad key")), Outcome::success("never")});
    FAIL() << "expected the fatal error";
  } catch (const nyx::Error& e) {
    EXPECT_STREQ(e.what(), "bad key");
  }
  EXPECT_EQ(*attempts_, 2u);
  // The one warning belongs to the first, retryable outcome; the fatal one adds none.
  EXPECT_EQ(messages(log::Level::Warn).size(), 1u);
  EXPECT_TRUE(messages(log::Level::Info).empty());
}

TEST_F(WithRetryTest, CancellationEndsARetryAfterWaitAtOnce) {
  // A clock that only moves when told: a sleep the token does not end never
  // ends.
  auto clock = std::make_shared<async::ManualClock>();
  auto calls = attempts_;
  // Asks for a retry at every call, so cancellation is what ends the loop.
  auto attempt = [calls]() -> asio::awaitable<Outcome> {
    ++*calls;
    co_return Outcome::retryable(429, "slow down", 300s);
  };
  // Covers a token cancelled during the wait and one cancelled before the call begins.
  for (bool cancel_first : {false, true}) {
    *attempts_ = 0;
    async::CancellationToken cancel;
    // The captures live in the lambda object and not in the coroutine, so call must stay alive
    // until the join below.
    auto call = [attempt, clock, cancel]() -> asio::awaitable<std::string> {
      const RetryConfig config;
      try {
        co_await with_retry(config, attempt, clock, cancel);
      } catch (const nyx::Error& e) {
        co_return std::string(e.what());
      }
      co_return std::string("no error");
    };
    if (cancel_first) cancel.cancel();
    auto handle = rt_.spawn(call());
    if (!cancel_first) {
      // Waits until the loop is asleep on the clock, so the cancellation is sure to arrive during
      // the sleep.
      ASSERT_TRUE(clock->wait_for_sleepers(1));
      cancel.cancel();
    }
    EXPECT_EQ(rt_.block_on(handle.join()), "HTTP request cancelled");
    // One attempt in both rounds: a token cancelled beforehand does not stop the first attempt,
    // but it ends the wait that follows.
    EXPECT_EQ(*attempts_, 1u);
    // The cancelled sleep must also take itself off the clock.
    EXPECT_EQ(clock->sleepers(), 0u);
  }
}

}  // namespace
}  // namespace nyx::retry
