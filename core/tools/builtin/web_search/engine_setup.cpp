#include "core/tools/builtin/web_search/engine_setup.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text/lossy_decode.hpp"
#include "base/text/trim.hpp"
#include "browser/browser_status.hpp"
#include "search/browser_fetcher.hpp"
#include "search/engines/baidu_parser.hpp"
#include "search/engines/bing_china_parser.hpp"
#include "search/engines/bing_parser.hpp"
#include "search/engines/brave_parser.hpp"
#include "search/engines/duckduckgo_parser.hpp"
#include "search/engines/google_parser.hpp"
#include "search/engines/so360_parser.hpp"
#include "search/engines/sogou_parser.hpp"
#include "search/engines/wikipedia.hpp"
#include "search/http_fetcher.hpp"
#include "search/search_error.hpp"
#include "web/sanitize_http_urls.hpp"

namespace nyx::tools::builtin::web_search {

namespace {

constexpr std::string_view kSetupLogTarget = "nyx_code_core::tools::builtin::web_search";
constexpr std::chrono::milliseconds kWaitLimit{5000};

bool browser_only(std::string_view name) {
  const auto n = text::trim(name);
  return n == "google" || n == "g" || n == "baidu";
}

std::shared_ptr<search::HttpFetcher> http_fetcher(const std::optional<std::string>& proxy) {
  if (!proxy) return std::make_shared<search::HttpFetcher>();
  try {
    return std::make_shared<search::HttpFetcher>(search::HttpFetcher::with_proxy(*proxy));
  } catch (const search::SearchError& e) {
    // Going direct is what the caller did not ask for: say so.
    NYX_LOG(Warn, kSetupLogTarget, "Invalid search proxy; engines connect directly",
            {"error", web::sanitize_http_urls(e.what())});
    return std::make_shared<search::HttpFetcher>();
  }
}

std::shared_ptr<search::SearchEngine> html_engine(std::shared_ptr<const search::HtmlParser> parser,
                                                  std::shared_ptr<search::PageFetcher> fetcher) {
  return search::HtmlEngine::create(std::move(parser), std::move(fetcher));
}

}  // namespace

bool requires_headless_browser(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [](const std::string& n) { return browser_only(n); });
}

std::optional<config::HeadlessConfig> resolve_headless_config(const config::SearchConfig* search_config) {
  if (search_config != nullptr && search_config->headless) return *search_config->headless;
  const auto status = browser::browser_status(false);
  if (!status.available || !status.executable) return std::nullopt;
  config::HeadlessConfig headless;
  headless.backend = config::BrowserBackend::Chrome;
  headless.max_tabs = 4;
  headless.browser_path = text::from_utf8_lossy(status.executable->native());
  return headless;
}

browser::BrowserPoolConfig browser_pool_config(const config::HeadlessConfig& headless) {
  browser::BrowserPoolConfig c;
  c.provider.kind = headless.backend == config::BrowserBackend::Lightpanda
                        ? browser::BrowserProvider::Kind::Lightpanda
                        : browser::BrowserProvider::Kind::Chrome;
  c.provider.executable = headless.browser_path;
  c.launch_args = headless.launch_args;
  c.proxy_url = headless.proxy_url;
  c.max_tabs = headless.max_tabs;
  c.headless = true;
  return c;
}

bool add_http_engine(search::Search& search, std::string_view name, const std::optional<std::string>& proxy) {
  const auto n = text::trim(name);
  std::shared_ptr<search::SearchEngine> engine;
  auto fetcher = [&] { return http_fetcher(proxy); };
  if (n == "ddg") {
    engine = html_engine(std::make_shared<search::DuckDuckGoParser>(), fetcher());
  } else if (n == "bing") {
    engine = html_engine(std::make_shared<search::BingParser>(), fetcher());
  } else if (n == "wiki") {
    engine = search::Wikipedia::with_http_fetcher(fetcher());
  } else if (n == "brave") {
    engine = html_engine(std::make_shared<search::BraveParser>(), fetcher());
  } else if (n == "sogou") {
    engine = html_engine(std::make_shared<search::SogouParser>(), fetcher());
  } else if (n == "360" || n == "so360") {
    engine = html_engine(std::make_shared<search::So360Parser>(), fetcher());
  } else if (n == "bing_cn") {
    engine = html_engine(std::make_shared<search::BingChinaParser>(), fetcher());
  } else {
    return false;
  }
  search.add_engine(std::move(engine));
  return true;
}

bool add_headless_engine(search::Search& search, std::string_view name,
                         std::shared_ptr<browser::BrowserPool> pool) {
  const auto n = text::trim(name);
  std::shared_ptr<const search::HtmlParser> parser;
  std::string selector;
  if (n == "baidu") {
    parser = std::make_shared<search::BaiduParser>();
    selector = "div.c-container";
  } else if (n == "g" || n == "google") {
    parser = std::make_shared<search::GoogleParser>();
    selector = "div.g";
  } else {
    return false;
  }
  search::BrowserFetcher fetcher(std::move(pool), {.render_timeout = std::chrono::seconds(30),
                                                   .max_retries = 3,
                                                   .first_retry_delay = std::chrono::milliseconds(100)});
  auto waiting = std::make_shared<search::BrowserFetcher>(
      search::BrowserFetcher::with_wait(std::move(fetcher), {selector, kWaitLimit}));
  search.add_engine(search::HtmlEngine::create(std::move(parser), std::move(waiting)));
  return true;
}

bool register_search_engines(search::Search& search, const std::vector<std::string>& names,
                             const config::SearchConfig* search_config,
                             const std::optional<std::string>& proxy,
                             std::shared_ptr<browser::BrowserPool> pool, bool has_headless_config) {
  for (const auto& name : names) {
    if (search_config != nullptr) {
      const auto it = search_config->engine.find(name);
      if (it != search_config->engine.end() && !it->second.enabled) {
        NYX_LOG(Debug, kSetupLogTarget, fmt::format("Skipping disabled engine: {}", name));
        continue;
      }
    }
    if (add_http_engine(search, name, proxy)) continue;
    if (pool) {
      if (!add_headless_engine(search, name, pool))
        NYX_LOG(Warn, kSetupLogTarget, fmt::format("Unknown or unavailable search engine: {}", name));
    } else {
      NYX_LOG(
          Warn, kSetupLogTarget,
          fmt::format("Unknown or unavailable search engine: {} (headless engines require headless config)",
                      name));
    }
  }
  const bool fallback =
      !names.empty() && search.engine_count() == 0 && !has_headless_config &&
      std::all_of(names.begin(), names.end(), [](const std::string& n) { return browser_only(n); });
  if (fallback) {
    add_http_engine(search, "ddg", proxy);
    add_http_engine(search, "wiki", proxy);
  }
  return fallback;
}

void log_proxy_notice(const std::optional<std::string>& proxy) {
  if (!proxy) return;
  std::string_view rest = text::trim(*proxy);
  if (rest.empty()) return;
  for (std::string_view prefix : {"socks5://", "https://", "http://"}) {
    if (rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      break;
    }
  }
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return;
  auto port = rest.substr(colon + 1);
  if (port.starts_with('+')) port.remove_prefix(1);
  if (port.empty() || port.size() > 5) return;
  std::uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return;
  NYX_LOG(Debug, kSetupLogTarget, "Proxy configuration provided but not yet applied to engines");
}

}  // namespace nyx::tools::builtin::web_search
