/*
 * Runs one query against the chosen engines concurrently and gathers hits and failures into a
 * single answer. search spawns one ask per engine; ask times the request and records it in the
 * metrics, while attempt turns time-outs and exceptions into an Outcome value. That way one
 * failing engine does not end the search for the others. The joined outcomes become either batches
 * for rank_results or engine errors.
 */
#include "search/search.hpp"

#include <algorithm>
#include <exception>
#include <variant>

#include <fmt/format.h>

#include "async/timeout.hpp"
#include "base/text/trim.hpp"
#include "search/rank.hpp"
#include "search/search_error.hpp"

namespace nyx::search {

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = std::variant<std::vector<SearchResult>, SearchError>;

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Holds the engine and query by value, so both live in the coroutine frame while the request is
// suspended.
async::Awaitable<Outcome> attempt(std::shared_ptr<SearchEngine> engine, SearchQuery query,
                                  std::uint64_t limit_seconds) {
  try {
    auto hits =
        co_await async::with_timeout(std::chrono::seconds(limit_seconds), engine->search(std::move(query)));
    if (!hits)
      co_return SearchError(SearchErrorKind::Timeout,
                            fmt::format("timed out after {} seconds", limit_seconds));
    co_return std::move(*hits);
  } catch (const SearchError& e) {
    co_return e;
  } catch (const std::exception& e) {
    // Cancellation must travel on to whoever cancelled the task; it is not a failure of the engine
    // and must not be counted as one.
    if (async::is_operation_aborted(std::current_exception())) throw;
    co_return SearchError(SearchErrorKind::Network, e.what());
  }
}

async::Awaitable<Outcome> ask(std::shared_ptr<SearchEngine> engine, SearchQuery query,
                              std::uint64_t limit_seconds, std::shared_ptr<Metrics> metrics) {
  const auto start = Clock::now();
  auto outcome = co_await attempt(std::move(engine), std::move(query), limit_seconds);
  // Metrics are optional; without them the outcome passes through unchanged.
  if (metrics) {
    if (outcome.index() == 0) {
      metrics->record_success(since(start));
    } else {
      const auto& e = std::get<1>(outcome);
      metrics->record_failure(search_error_kind_name(e.kind()), e.transient(), since(start));
    }
  }
  co_return outcome;
}

}  // namespace

Search& Search::with_metrics(std::shared_ptr<Metrics> metrics) {
  metrics_ = std::move(metrics);
  return *this;
}

void Search::add_engine(std::shared_ptr<SearchEngine> engine) {
  const auto& config = engine->config();
  // The weight is copied here, so a later change in the engine's configuration does not affect
  // ranking. Weights are keyed by name: adding a second engine with the same name replaces the
  // weight for both.
  weights_[config.name] = config.weight;
  engines_.push_back(std::move(engine));
}

async::Awaitable<SearchResults> Search::search(SearchQuery query) const {
  if (engines_.empty()) throw SearchError(SearchErrorKind::NoEngines, "no search engines configured");
  if (text::trim(query.text).empty()) throw SearchError(SearchErrorKind::EmptyQuery, "search query is empty");
  const auto start = Clock::now();
  std::vector<std::shared_ptr<SearchEngine>> chosen;
  for (const auto& engine : engines_) {
    const auto& c = engine->config();
    if (!c.enabled) continue;
    // An entry in query.engines may be either an engine's name or its shortcut; an empty list
    // selects every enabled engine.
    if (!query.engines.empty() &&
        std::find(query.engines.begin(), query.engines.end(), c.name) == query.engines.end() &&
        std::find(query.engines.begin(), query.engines.end(), c.shortcut) == query.engines.end())
      continue;
    chosen.push_back(engine);
  }
  std::vector<async::JoinHandle<Outcome>> running;
  running.reserve(chosen.size());
  for (const auto& engine : chosen) {
    auto limit = engine->config().timeout_seconds;
    // The overall limit can only shorten an engine's own time-out: 10 and 3 give 3, while 5 and 30
    // give 5.
    if (time_limit_seconds_) limit = std::min(limit, *time_limit_seconds_);
    // Every task is spawned before the first join, so the engines run side by side. Each gets its
    // own copy of the query.
    running.push_back(async::spawn(ask(engine, query, limit, metrics_)));
  }
  SearchResults results;
  std::vector<EngineHits> batches;
  // Joins in the order the engines were added, not the order they finish, which keeps tie-breaking
  // and the error list repeatable.
  for (std::size_t i = 0; i < running.size(); ++i) {
    auto outcome = co_await running[i].join();
    const auto& name = chosen[i]->config().name;
    if (outcome.index() == 0) {
      batches.push_back({name, std::move(std::get<0>(outcome))});
    } else {
      results.engine_errors.push_back({name, std::get<1>(outcome).what()});
    }
  }
  results.results = rank_results(std::move(batches), weights_);
  results.search_time_ms = static_cast<std::uint64_t>(since(start).count());
  co_return results;
}

}  // namespace nyx::search
