#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "config-language/tree.hpp"

// Settings of web search, the managed headless browser and document parsing.
// Every record reads from a JSON object (missing keys take the defaults,
// unknown keys are skipped, a field given twice, also through two of its
// alias keys, is "duplicate field `x`") or from an array of its field values
// in declared order. Readers throw json::Error.
namespace nyx::config {

struct SearchHealthConfig {
  std::uint32_t max_failures = 3;
  std::uint64_t suspend_seconds = 60;

  static SearchHealthConfig from_json(const json::Value& v);
  friend bool operator==(const SearchHealthConfig&, const SearchHealthConfig&) = default;
};

struct SearchEngineConfig {
  bool enabled = true;
  double weight = 1.0;
  std::optional<std::uint64_t> timeout;  // seconds

  static SearchEngineConfig from_json(const json::Value& v);
  friend bool operator==(const SearchEngineConfig&, const SearchEngineConfig&) = default;
};

enum class BrowserBackend : std::uint8_t { Chrome, Lightpanda };

// "chrome", "lightpanda".
std::string_view browser_backend_name(BrowserBackend backend);
// A string or an object with the name as its only key.
BrowserBackend browser_backend_from_json(const json::Value& v);

struct HeadlessConfig {
  BrowserBackend backend = BrowserBackend::Chrome;
  std::size_t max_tabs = 4;
  // Also read as "chromePath", "lightpandaPath", "obscuraPath", "playwrightPath".
  std::optional<std::string> browser_path;
  std::vector<std::string> launch_args;
  std::optional<std::string> proxy_url;

  static HeadlessConfig from_json(const json::Value& v);
  friend bool operator==(const HeadlessConfig&, const HeadlessConfig&) = default;
};

struct SearchConfig {
  std::uint64_t timeout = 10;  // seconds
  std::optional<SearchHealthConfig> health;
  std::map<std::string, SearchEngineConfig> engine;
  std::optional<HeadlessConfig> headless;

  static SearchConfig from_json(const json::Value& v);
  friend bool operator==(const SearchConfig&, const SearchConfig&) = default;
};

struct DocumentOcrConfig {
  bool enabled = true;
  std::optional<std::string> model;
  std::optional<std::string> prompt;
  std::size_t max_images = 8;
  std::uint32_t dpi = 144;
  std::optional<std::string> provider;
  std::optional<std::string> base_url;
  std::optional<std::string> api_key;

  static DocumentOcrConfig from_json(const json::Value& v);
  // For logs: the API key shows only whether it is set.
  std::string debug_string() const;
  friend bool operator==(const DocumentOcrConfig&, const DocumentOcrConfig&) = default;
};

struct DocumentCacheConfig {
  bool enabled = true;
  std::optional<std::string> directory;

  static DocumentCacheConfig from_json(const json::Value& v);
  friend bool operator==(const DocumentCacheConfig&, const DocumentCacheConfig&) = default;
};

struct DocumentParserConfig {
  bool enabled = true;
  std::uint64_t max_file_size_mb = 50;
  std::optional<DocumentOcrConfig> ocr;
  std::optional<DocumentCacheConfig> cache;

  static DocumentParserConfig from_json(const json::Value& v);
  friend bool operator==(const DocumentParserConfig&, const DocumentParserConfig&) = default;
};

// The `search` block through its JSON form; throws CodeError::Config
// "Invalid search configuration: {}".
SearchConfig parse_search_block(const qon::Block& block);
// The `document_parser` block; throws CodeError::Config "Invalid document
// parser configuration: {}".
DocumentParserConfig parse_document_parser_block(const qon::Block& block);

}  // namespace nyx::config
