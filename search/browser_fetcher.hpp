#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "browser/page_renderer.hpp"
#include "search/page_fetcher.hpp"

namespace nyx::search {

struct BrowserFetcherOptions {
  std::chrono::milliseconds render_timeout{30000};
  std::uint32_t max_retries = 3;                     // of transient failures
  std::chrono::milliseconds first_retry_delay{100};  // doubled at each retry
  std::optional<browser::WaitCondition> wait;
};

// Result pages rendered by a browser, for engines that fill them by script.
class BrowserFetcher final : public PageFetcher {
 public:
  BrowserFetcher(std::shared_ptr<browser::PageRenderer> renderer, BrowserFetcherOptions options = {});
  static BrowserFetcher with_wait(BrowserFetcher fetcher, browser::WaitCondition wait);

  const BrowserFetcherOptions& options() const { return options_; }
  async::Awaitable<std::string> fetch(std::string url, std::chrono::milliseconds timeout) override;

 private:
  std::shared_ptr<browser::PageRenderer> renderer_;
  BrowserFetcherOptions options_;
};

}  // namespace nyx::search
