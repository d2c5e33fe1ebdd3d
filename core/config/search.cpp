/*
 * Builds the search, headless browser and document parser settings from JSON, and from QON blocks
 * by way of JSON. The two parse functions convert a block with qon_block_to_json and pass the
 * result to the outer record's from_json, which reads nested records in turn. Errors from any
 * depth leave as json::Error; the parse functions turn them into a CodeError with a prefix naming
 * the block, while direct callers of from_json get the json::Error itself.
 */
#include "core/config/search.hpp"

#include <fmt/format.h>

#include "base/debug/form.hpp"
#include "base/debug/secret_form.hpp"
#include "base/json/error.hpp"
#include "base/json/record_reader.hpp"
#include "core/config/field_alias.hpp"
#include "core/config/qon_json.hpp"
#include "core/error/code_error.hpp"

namespace nyx::config {
namespace {

using json::Form;
using json::RecordReader;

// The position of a name is the number of its BrowserBackend enumerator, and both conversions
// below cast between the two. A new backend must be added at the same place in the enum and here.
constexpr std::string_view kBackends[] = {"chrome", "lightpanda"};
// In these field lists the order is part of the input format, because the array form assigns
// values by position: [1,2] means maxFailures 1 and suspendSeconds 2. Reordering a list would
// silently change what existing arrays mean.
constexpr std::string_view kHealthFields[] = {"maxFailures", "suspendSeconds"};
constexpr std::string_view kEngineFields[] = {"enabled", "weight", "timeout"};
constexpr std::string_view kHeadlessFields[] = {"backend", "maxTabs", "browserPath", "launchArgs",
                                                "proxyUrl"};
constexpr std::string_view kSearchFields[] = {"timeout", "health", "engine", "headless"};
constexpr std::string_view kOcrFields[] = {"enabled", "model",    "prompt",  "maxImages",
                                           "dpi",     "provider", "baseUrl", "apiKey"};
constexpr std::string_view kCacheFields[] = {"enabled", "directory"};
constexpr std::string_view kParserFields[] = {"enabled", "maxFileSizeMb", "ocr", "cache"};

}  // namespace

// The enumerator's number is used as an index without a range check, so backend must be one of the
// declared enumerators.
std::string_view browser_backend_name(BrowserBackend backend) {
  return kBackends[static_cast<std::size_t>(backend)];
}

// read_unit_variant returns the position in kBackends; a name outside the list, such as "firefox",
// throws json::Error.
BrowserBackend browser_backend_from_json(const json::Value& v) {
  return static_cast<BrowserBackend>(json::read_unit_variant(v, kBackends));
}

SearchHealthConfig SearchHealthConfig::from_json(const json::Value& v) {
  RecordReader r(v, "struct SearchHealthConfig", kHealthFields, Form::object_or_sequence);
  SearchHealthConfig c;
  // The fallback is the value c already holds, so the defaults are kept in one place, the member
  // initializers in the header.
  c.max_failures = r.defaulted<std::uint32_t>("maxFailures", c.max_failures);
  c.suspend_seconds = r.defaulted<std::uint64_t>("suspendSeconds", c.suspend_seconds);
  return c;
}

SearchEngineConfig SearchEngineConfig::from_json(const json::Value& v) {
  RecordReader r(v, "struct SearchEngineConfig", kEngineFields, Form::object_or_sequence);
  SearchEngineConfig c;
  c.enabled = r.defaulted<bool>("enabled", c.enabled);
  c.weight = r.defaulted<double>("weight", c.weight);
  // Read as an optional so that an explicit null means no timeout; null for a plain field such as
  // a count is an error.
  c.timeout = r.defaulted<std::optional<std::uint64_t>>("timeout", std::nullopt);
  return c;
}

HeadlessConfig HeadlessConfig::from_json(const json::Value& v) {
  RecordReader r(v, "struct HeadlessConfig", kHeadlessFields, Form::object_or_sequence);
  HeadlessConfig c;
  // Read by hand because the enum has its own reader function; without the key the initializer's
  // Chrome stays.
  if (const json::Value* b = r.find("backend")) c.backend = browser_backend_from_json(*b);
  c.max_tabs = r.defaulted<std::size_t>("maxTabs", c.max_tabs);
  // The aliases are spelled as they appear in JSON, so chrome_path in a block arrives as
  // chromePath. An alias fills in the path but does not choose the backend: lightpandaPath alone
  // leaves Chrome selected.
  c.browser_path = optional_field<std::string>(
      r, "browserPath", {"chromePath", "lightpandaPath", "obscuraPath", "playwrightPath"});
  c.launch_args = r.defaulted<std::vector<std::string>>("launchArgs", {});
  c.proxy_url = r.defaulted<std::optional<std::string>>("proxyUrl", std::nullopt);
  return c;
}

SearchConfig SearchConfig::from_json(const json::Value& v) {
  RecordReader r(v, "struct SearchConfig", kSearchFields, Form::object_or_sequence);
  SearchConfig c;
  c.timeout = r.defaulted<std::uint64_t>("timeout", c.timeout);
  // A missing health block stays nullopt, whereas an empty one gives a record with the defaults 3
  // and 60.
  c.health = r.defaulted<std::optional<SearchHealthConfig>>("health", std::nullopt);
  // Keyed by engine name; each entry is read on its own, so settings left out of one engine fall
  // back to defaults, not to another engine's values.
  c.engine = r.defaulted<std::map<std::string, SearchEngineConfig>>("engine", {});
  c.headless = r.defaulted<std::optional<HeadlessConfig>>("headless", std::nullopt);
  return c;
}

DocumentOcrConfig DocumentOcrConfig::from_json(const json::Value& v) {
  RecordReader r(v, "struct DocumentOcrConfig", kOcrFields, Form::object_or_sequence);
  DocumentOcrConfig c;
  c.enabled = r.defaulted<bool>("enabled", c.enabled);
  c.model = r.defaulted<std::optional<std::string>>("model", std::nullopt);
  c.prompt = r.defaulted<std::optional<std::string>>("prompt", std::nullopt);
  c.max_images = r.defaulted<std::size_t>("maxImages", c.max_images);
  c.dpi = r.defaulted<std::uint32_t>("dpi", c.dpi);
  c.provider = r.defaulted<std::optional<std::string>>("provider", std::nullopt);
  c.base_url = r.defaulted<std::optional<std::string>>("baseUrl", std::nullopt);
  c.api_key = r.defaulted<std::optional<std::string>>("apiKey", std::nullopt);
  return c;
}

// The API key must go through secret_form, since form would print its text. Any further secret
// field needs the same treatment. The doubled braces are fmt's escape for literal ones.
std::string DocumentOcrConfig::debug_string() const {
  return fmt::format(
      "DocumentOcrConfig {{ enabled: {}, model: {}, prompt: {}, max_images: {}, dpi: {}, provider: {}, "
      "base_url: {}, api_key: {} }}",
      enabled, debug::form(model), debug::form(prompt), max_images, dpi, debug::form(provider),
      debug::form(base_url), debug::secret_form(api_key));
}

DocumentCacheConfig DocumentCacheConfig::from_json(const json::Value& v) {
  RecordReader r(v, "struct DocumentCacheConfig", kCacheFields, Form::object_or_sequence);
  DocumentCacheConfig c;
  c.enabled = r.defaulted<bool>("enabled", c.enabled);
  c.directory = r.defaulted<std::optional<std::string>>("directory", std::nullopt);
  return c;
}

DocumentParserConfig DocumentParserConfig::from_json(const json::Value& v) {
  RecordReader r(v, "struct DocumentParserConfig", kParserFields, Form::object_or_sequence);
  DocumentParserConfig c;
  c.enabled = r.defaulted<bool>("enabled", c.enabled);
  c.max_file_size_mb = r.defaulted<std::uint64_t>("maxFileSizeMb", c.max_file_size_mb);
  c.ocr = r.defaulted<std::optional<DocumentOcrConfig>>("ocr", std::nullopt);
  c.cache = r.defaulted<std::optional<DocumentCacheConfig>>("cache", std::nullopt);
  return c;
}

SearchConfig parse_search_block(const qon::Block& block) {
  // The conversion to JSON is inside the try as well, so a json::Error it throws gets the same
  // prefix. Other exception types pass through unchanged.
  try {
    return SearchConfig::from_json(qon_block_to_json(block));
  } catch (const json::Error& e) {
    throw error::CodeError::config(fmt::format("Invalid search configuration: {}", e.what()));
  }
}

DocumentParserConfig parse_document_parser_block(const qon::Block& block) {
  try {
    return DocumentParserConfig::from_json(qon_block_to_json(block));
  } catch (const json::Error& e) {
    throw error::CodeError::config(fmt::format("Invalid document parser configuration: {}", e.what()));
  }
}

}  // namespace nyx::config
