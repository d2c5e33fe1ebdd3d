#include "core/tools/builtin/web_search/web_search_tool.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "async/timeout.hpp"
#include "base/debug/form.hpp"
#include "base/text/trim.hpp"
#include "core/tools/builtin/tool_arguments.hpp"
#include "core/tools/builtin/web_search/browser_pool_cleanup.hpp"
#include "core/tools/builtin/web_search/engine_setup.hpp"
#include "core/tools/builtin/web_search/search_rendering.hpp"
#include "search/search_error.hpp"
#include "web/sanitize_http_urls.hpp"
#include "web/web_proxy.hpp"

namespace nyx::tools::builtin {

namespace {

constexpr std::uint64_t kDefaultSearchLimit = 10;
constexpr std::uint64_t kMaxSearchLimit = 50;
constexpr std::uint64_t kDefaultSearchTimeoutSeconds = 10;
constexpr std::uint64_t kMaxSearchTimeoutSeconds = 60;
constexpr std::array<std::string_view, 6> kSearchArguments = {"engines", "format", "limit",
                                                              "proxy",   "query",  "timeout"};

std::vector<std::string> requested_engines(const json::Value& value, std::vector<std::string> fallback) {
  std::vector<std::string> names;
  if (value.is_string()) {
    std::string_view rest = value.get_ref<const std::string&>();
    while (true) {
      const auto comma = rest.find(',');
      const auto piece = text::trim(rest.substr(0, comma));
      if (!piece.empty()) names.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return names;
  }
  if (value.is_array()) {
    for (const auto& item : value) {
      if (item.is_string()) names.push_back(item.get<std::string>());
    }
    return names;
  }
  return fallback;
}

json::Value base_metadata(std::string_view status, const std::string& source,
                          const std::vector<std::string>& names) {
  return {{"status", status}, {"engine_selection_source", source}, {"selected_engines", names}};
}

}  // namespace

std::pair<std::vector<std::string>, std::string> default_engine_selection(
    const config::SearchConfig* search_config) {
  if (search_config != nullptr && !search_config->engine.empty()) {
    std::vector<std::string> names;
    for (const auto& [name, settings] : search_config->engine) {
      if (settings.enabled) names.push_back(name);
    }
    return {names, "config"};
  }
  return {{"ddg", "wiki"}, "builtin_default"};
}

boost::asio::awaitable<ToolOutput> WebSearchTool::execute(json::Value arguments, ToolContext context) const {
  if (arguments.is_object()) {
    // nlohmann's object keeps its members in key order.
    for (const auto& [key, value] : arguments.items()) {
      if (std::find(kSearchArguments.begin(), kSearchArguments.end(), key) == kSearchArguments.end()) {
        co_return ToolOutput::error(
            fmt::format("web_search: unknown parameter '{}' - did you mean 'engines'? Use 'engines' (plural) "
                        "as the field "
                        "name, not 'engine' (singular)",
                        key));
      }
    }
  }
  const json::Value* query_value = find_argument(arguments, "query");
  if (query_value == nullptr || !query_value->is_string())
    co_return ToolOutput::error("query parameter is required");
  const auto& raw_query = query_value->get_ref<const std::string&>();
  if (text::trim(raw_query).empty()) co_return ToolOutput::error("query must not be empty");
  const std::string query = web::sanitize_http_urls(raw_query);
  if (text::trim(query).empty())
    co_return ToolOutput::error("query must not be empty after URL sanitization");

  const config::SearchConfig* search_config = context.search_config.get();
  const std::uint64_t default_timeout =
      search_config != nullptr ? search_config->timeout : kDefaultSearchTimeoutSeconds;

  auto [names, source] = default_engine_selection(search_config);
  if (const json::Value* engines = find_argument(arguments, "engines")) {
    source = "request";
    names = requested_engines(*engines, std::move(names));
  }
  const std::vector<std::string> selected = names;

  const bool needs_headless = web_search::requires_headless_browser(names);
  std::optional<config::HeadlessConfig> headless;
  if (needs_headless) headless = web_search::resolve_headless_config(search_config);

  const std::uint64_t limit =
      std::min(unsigned_if_given(arguments, "limit").value_or(kDefaultSearchLimit), kMaxSearchLimit);
  const std::uint64_t timeout =
      std::min(unsigned_if_given(arguments, "timeout").value_or(default_timeout), kMaxSearchTimeoutSeconds);
  const std::string format = string_if_given(arguments, "format").value_or("text");

  std::optional<std::string> proxy = string_if_given(arguments, "proxy");
  if (!proxy && search_config != nullptr && search_config->headless)
    proxy = search_config->headless->proxy_url;
  if (!proxy) proxy = web::explicit_web_proxy_from_env();
  if (!proxy) proxy = co_await web::system_web_proxy();

  std::shared_ptr<browser::BrowserPool> pool;
  if (needs_headless && headless)
    pool = browser::BrowserPool::create(web_search::browser_pool_config(*headless));
  web_search::BrowserPoolCleanup cleanup(pool);

  auto metrics = search::Metrics::create();
  search::Search search;
  search.with_metrics(metrics);
  search.set_time_limit(timeout);

  const bool fallback =
      web_search::register_search_engines(search, names, search_config, proxy, pool, headless.has_value());
  if (search.engine_count() == 0) {
    const auto text = fmt::format("No valid engines found in: {}", debug::form(names));
    co_return ToolOutput::error(text)
        .with_error_kind(ToolErrorKind::InvalidArgument{text})
        .with_metadata(base_metadata("failed", source, selected));
  }
  web_search::log_proxy_notice(proxy);

  std::optional<std::variant<search::SearchResults, std::string>> outcome;
  {
    const auto deadline = std::chrono::seconds(std::max<std::uint64_t>(timeout, 1));
    auto run = [](search::Search s,
                  std::string q) -> async::Awaitable<std::variant<search::SearchResults, std::string>> {
      try {
        co_return co_await s.search(search::SearchQuery(std::move(q)));
      } catch (const search::SearchError& e) {
        co_return std::string(e.what());
      }
    };
    auto timed = co_await async::with_timeout(deadline, run(search, query));
    if (timed) outcome = std::move(*timed);
  }
  co_await cleanup.shutdown();
  pool.reset();

  const auto snapshot = co_await metrics->snapshot();
  const auto metrics_json = web_search::search_metrics_json(snapshot);
  if (!outcome) {
    auto metadata = base_metadata("failed", source, selected);
    metadata["search_metrics"] = metrics_json;
    co_return ToolOutput::error(fmt::format("Search timed out after {} seconds", timeout))
        .with_error_kind(ToolErrorKind::Timeout{"web_search", timeout * 1000})
        .with_metadata(std::move(metadata));
  }
  if (outcome->index() == 1) {
    // Error texts may carry a proxy's credentials.
    const auto text = web::sanitize_http_urls(std::get<1>(*outcome));
    auto metadata = base_metadata("failed", source, selected);
    metadata["search_metrics"] = metrics_json;
    auto output = ToolOutput::error(fmt::format("Search failed: {}", text));
    if (web_search::looks_rate_limited(text))
      output = std::move(output).with_error_kind(ToolErrorKind::RateLimited{std::nullopt});
    co_return std::move(output).with_metadata(std::move(metadata));
  }
  const auto& results = std::get<0>(*outcome);
  auto rendered = web_search::render_search_output(results, query, limit, format);
  const bool errors = rendered.engine_error_count > 0;
  std::string status = errors ? (rendered.kept > 0 ? "partial" : "failed") : "complete";
  auto metadata = base_metadata(status, source, selected);
  metadata["engine_fallback"] = fallback ? json::Value("ddg,wiki") : json::Value(nullptr);
  metadata["search_metrics"] = metrics_json;
  metadata["engine_errors"] = rendered.engine_errors;
  if (rendered.kept > 0) metadata["source_anchors"] = rendered.source_anchors;
  if (rendered.kept == 0 && errors) {
    const bool all_limited =
        std::all_of(results.engine_errors.begin(), results.engine_errors.end(),
                    [](const search::EngineError& e) { return web_search::looks_rate_limited(e.message); });
    auto output = ToolOutput::error(std::move(rendered.content));
    if (all_limited) output = std::move(output).with_error_kind(ToolErrorKind::RateLimited{std::nullopt});
    co_return std::move(output).with_metadata(std::move(metadata));
  }
  co_return ToolOutput::success_with(std::move(rendered.content)).with_metadata(std::move(metadata));
}

}  // namespace nyx::tools::builtin
