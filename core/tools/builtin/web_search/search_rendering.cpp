#include "core/tools/builtin/web_search/search_rendering.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "base/text/ascii_case.hpp"
#include "base/text/char_boundary.hpp"
#include "base/text/trim.hpp"
#include "web/sanitize_http_urls.hpp"
#include "web/url.hpp"
#include "web/url_rules.hpp"

namespace nyx::tools::builtin::web_search {

namespace {

constexpr std::size_t kEngineErrorMessageBytes = 512;

// Result pages of engines whose links lead back to themselves.
constexpr std::array<std::string_view, 4> kResultPageHosts = {"www.so.com", "www.sogou.com", "duckduckgo.com",
                                                              "search.brave.com"};
constexpr std::string_view kGoogleDomain = "google.com";

std::string quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

std::string engine_errors_text(const search::SearchResults& results) {
  if (results.engine_errors.empty()) return {};
  std::string out = "\nEngine errors:\n";
  // Client error texts can carry a proxy's credentials or a token.
  for (const auto& e : results.engine_errors)
    out += fmt::format("  - {}: {}\n", e.engine, web::sanitize_http_urls(e.message));
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

}  // namespace

std::string safe_search_result_url(const search::SearchResult& result) {
  auto safe = web::safe_http_source_url(result.url);
  if (!safe) return {};
  auto parsed = web::Url::parse(*safe);
  if (parsed.index() != 0 || !std::get<0>(parsed).host) return {};
  const auto& url = std::get<0>(parsed);
  const std::string host = text::ascii_lowercase(*url.host);
  for (auto h : kResultPageHosts) {
    if (host == h) return {};
  }
  const bool google = host == kGoogleDomain || host.ends_with(fmt::format(".{}", kGoogleDomain));
  if (google && url.path.starts_with("/search")) return {};
  return *safe;
}

std::vector<std::string> sorted_search_engines(const search::SearchResult& result) {
  // A std::set already holds them in byte order.
  return {result.engines.begin(), result.engines.end()};
}

json::Value search_result_json(const search::SearchResult& result) {
  json::Value v = json::Value::object();
  v["content"] = web::sanitize_http_urls(result.content);
  v["engines"] = sorted_search_engines(result);
  v["published_date"] = result.published_date ? json::Value(*result.published_date) : json::Value(nullptr);
  v["score"] = std::isfinite(result.score) ? json::Value(result.score) : json::Value(nullptr);
  v["title"] = web::sanitize_http_urls(result.title);
  v["url"] = safe_search_result_url(result);
  return v;
}

json::Value search_metrics_json(const search::MetricsSnapshot& s) {
  const std::uint64_t total = s.successes + s.failures;
  json::Value counts = json::Value::object();
  for (const auto& [kind, n] : s.error_counts) counts[kind] = n;
  json::Value v = json::Value::object();
  v["error_counts"] = std::move(counts);
  v["failures"] = s.failures;
  v["latency_p50_ms"] = s.latency_p50_ms;
  v["latency_p95_ms"] = s.latency_p95_ms;
  v["latency_p99_ms"] = s.latency_p99_ms;
  v["permanent_failures"] = s.permanent_failures;
  v["success_rate"] =
      total == 0 ? 100.0 : static_cast<double>(s.successes) / static_cast<double>(total) * 100.0;
  v["successes"] = s.successes;
  v["total_requests"] = total;
  v["transient_failure_rate"] =
      s.failures == 0 ? 0.0
                      : static_cast<double>(s.transient_failures) / static_cast<double>(s.failures) * 100.0;
  v["transient_failures"] = s.transient_failures;
  return v;
}

bool looks_rate_limited(std::string_view text) {
  const std::string lower = text::ascii_lowercase(text);
  for (std::string_view mark : {"rate limit", "too many requests", "http 429", "status 429"}) {
    if (lower.find(mark) != std::string::npos) return true;
  }
  return false;
}

RenderedSearch render_search_output(const search::SearchResults& results, std::string_view query,
                                    std::size_t limit, std::string_view format) {
  RenderedSearch out;
  std::vector<std::pair<const search::SearchResult*, std::string>> kept;
  for (const auto& r : results.results) {
    if (kept.size() >= limit) break;
    auto url = safe_search_result_url(r);
    if (url.empty()) continue;
    kept.emplace_back(&r, std::move(url));
  }
  out.kept = kept.size();
  for (const auto& e : results.engine_errors) {
    const auto message = web::sanitize_http_urls(e.message);
    out.engine_errors.push_back(
        {{"engine", e.engine},
         {"message", std::string(text::truncate_to_bytes(message, kEngineErrorMessageBytes))}});
  }
  out.engine_error_count = results.engine_errors.size();
  const std::string errors = engine_errors_text(results);
  if (kept.empty()) {
    out.content = "No results found for query: " + quoted(query) + errors;
    return out;
  }
  for (const auto& [r, url] : kept) out.source_anchors.push_back(url);
  if (format == "json") {
    json::Value array = json::Value::array();
    for (const auto& [r, url] : kept) array.push_back(search_result_json(*r));
    out.content = json::to_string_pretty(array);
    return out;
  }
  out.content = fmt::format("Search results for {} ({} results, {}ms):\n\n", quoted(query), kept.size(),
                            results.search_time_ms);
  std::size_t n = 0;
  for (const auto& [r, url] : kept) {
    std::string published;
    if (r->published_date) {
      const auto date = text::trim(*r->published_date);
      if (!date.empty()) published = fmt::format("   Published: {}\n", date);
    }
    out.content +=
        fmt::format("{}. {}\n   URL: {}\n{}   {}\n   (via {})\n\n", ++n, web::sanitize_http_urls(r->title),
                    url, published, web::sanitize_http_urls(r->content), joined(sorted_search_engines(*r)));
  }
  out.content += errors;
  return out;
}

}  // namespace nyx::tools::builtin::web_search
