/*
 * Renders a page through the shared PageRenderer and repeats transient failures after a growing
 * pause. Callers see each BrowserError as a SearchError that keeps its transient flag. The time
 * limit applies to each attempt, not to the whole fetch.
 */
#include "search/browser_fetcher.hpp"

#include <algorithm>

#include "async/clock.hpp"
#include "search/search_error.hpp"

namespace nyx::search {

BrowserFetcher::BrowserFetcher(std::shared_ptr<browser::PageRenderer> renderer, BrowserFetcherOptions options)
    : renderer_(std::move(renderer)), options_(std::move(options)) {}

BrowserFetcher BrowserFetcher::with_wait(BrowserFetcher fetcher, browser::WaitCondition wait) {
  fetcher.options_.wait = std::move(wait);
  return fetcher;
}

async::Awaitable<std::string> BrowserFetcher::fetch(std::string url, std::chrono::milliseconds timeout) {
  const auto limit = std::min(timeout, options_.render_timeout);
  auto delay = options_.first_retry_delay;
  for (std::uint32_t attempt = 0;; ++attempt) {
    try {
      co_return co_await renderer_->render(url, options_.wait, limit);
    } catch (const browser::BrowserError& e) {
      // A render has no effect beyond the page, so a transient failure may be retried.
      if (!e.transient() || attempt >= options_.max_retries) {
        SearchError error(SearchErrorKind::Browser, e.what());
        error.set_transient(e.transient());
        throw error;
      }
    }
    // Outside the handler, because co_await is not allowed inside a catch block. By default the
    // pauses are 100, 200 and 400 ms.
    co_await async::Clock::real()->sleep(delay);
    delay *= 2;
  }
}

}  // namespace nyx::search
