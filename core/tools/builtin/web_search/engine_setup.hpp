#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser_pool.hpp"
#include "core/config/search.hpp"
#include "search/search.hpp"

namespace nyx::tools::builtin::web_search {

// Whether a name (trimmed) is one only a browser serves: google, g, baidu.
bool requires_headless_browser(const std::vector<std::string>& names);

// The configuration's headless section, else the Chrome default when a
// Chrome is available, else none.
std::optional<config::HeadlessConfig> resolve_headless_config(const config::SearchConfig* search_config);

browser::BrowserPoolConfig browser_pool_config(const config::HeadlessConfig& headless);

// Adds the HTTP engine of the name; false, adding nothing, for other names.
bool add_http_engine(search::Search& search, std::string_view name, const std::optional<std::string>& proxy);
// Adds Baidu or Google over the pool; false for other names.
bool add_headless_engine(search::Search& search, std::string_view name,
                         std::shared_ptr<browser::BrowserPool> pool);

// Registers the names in order and answers whether the HTTP fall-back (ddg
// and wiki in place of browser-only names without a browser) was applied.
bool register_search_engines(search::Search& search, const std::vector<std::string>& names,
                             const config::SearchConfig* search_config,
                             const std::optional<std::string>& proxy,
                             std::shared_ptr<browser::BrowserPool> pool, bool has_headless_config);

// A debug event about the call's proxy when its host and port read well.
void log_proxy_notice(const std::optional<std::string>& proxy);

}  // namespace nyx::tools::builtin::web_search
