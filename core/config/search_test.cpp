/*
 * Checks the search and document parser settings both from QON text and from JSON. Block tests go
 * through the parse functions and so cover the key conversion and the error prefix, while the
 * record tests call from_json directly to reach the array form and null handling. Expected records
 * are compared whole where possible, so a default that changes in the header shows up as a failure
 * here.
 */
#include "core/config/search.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json/parser.hpp"
#include "config-language/parser.hpp"
#include "core/error/code_error.hpp"
#include "testing/qon_block.hpp"

namespace nyx::config {
namespace {

// Returns the error text for a config that should be refused. A config that is accepted gives a
// marker string, so the comparison in the caller fails with a readable message. Exceptions other
// than CodeError are not caught.
std::string search_error(std::string_view text) {
  try {
    parse_search_block(nyx::testing::single_block(text));
  } catch (const error::CodeError& e) {
    return e.message();
  }
  return "<no error>";
}

TEST(SearchBlock, EnginesHealthAndHeadless) {
  EXPECT_EQ(parse_search_block(nyx::testing::single_block("search {}")), SearchConfig{});
  EXPECT_EQ(SearchConfig{}.timeout, 10u);

  auto s = parse_search_block(nyx::testing::single_block(R"(search {
    timeout = 20
    health { max_failures = 5 }
    engine "duckduckgo" { weight = 1.5 }
    engine "wikipedia" { enabled = false, timeout = 3 }
    headless {
      backend = "lightpanda"
      max_tabs = 2
      lightpanda_path = "/opt/lp"
      launch_args = ["--a", "--b"]
      proxy_url = "http://proxy:3128"
    }
  })"));
  EXPECT_EQ(s.timeout, 20u);
  // Only max_failures is given, so the 60 seconds come from the default.
  EXPECT_EQ(s.health, (SearchHealthConfig{5, 60}));
  ASSERT_EQ(s.engine.size(), 2u);
  EXPECT_EQ(s.engine.at("duckduckgo"), (SearchEngineConfig{true, 1.5, std::nullopt}));
  EXPECT_EQ(s.engine.at("wikipedia"), (SearchEngineConfig{false, 1.0, 3}));
  ASSERT_TRUE(s.headless.has_value());
  // lightpanda_path is an alias and its value ends up in browser_path.
  EXPECT_EQ(*s.headless,
            (HeadlessConfig{BrowserBackend::Lightpanda, 2, "/opt/lp", {"--a", "--b"}, "http://proxy:3128"}));

  auto chrome = parse_search_block(
      nyx::testing::single_block(R"(search { headless { chrome_path = "/usr/bin/chromium" } })"));
  EXPECT_EQ(chrome.headless->browser_path, "/usr/bin/chromium");
  // The backend is not derived from the alias; it is Chrome here because that is the default.
  EXPECT_EQ(chrome.headless->backend, BrowserBackend::Chrome);
  // As a top-level attribute the settings sit under one unknown key.
  EXPECT_EQ(parse_search_block(nyx::testing::single_block(R"(search = { timeout = 3 })")), SearchConfig{});
}

TEST(SearchBlock, Errors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Two path keys clash even when neither is browser_path, and the message names the main field.
  // In the last case the engine block has no label, so its content is taken as the map of engines:
  // weight becomes an engine name and 2 its record, which is why the error expects a struct.
  const Case cases[] = {
      {R"(search { headless { chrome_path = "/a", browser_path = "/b" } })",
       "Config error: Invalid search configuration: duplicate field `browserPath`"},
      {R"(search { headless { obscura_path = "/a", playwright_path = "/b" } })",
       "Config error: Invalid search configuration: duplicate field `browserPath`"},
      {R"(search { headless { backend = "firefox" } })",
       "Config error: Invalid search configuration: unknown variant `firefox`, expected `chrome` or "
       "`lightpanda`"},
      {R"(search { health { max_failures = -1 } })",
       "Config error: Invalid search configuration: invalid value: integer `-1`, expected u32"},
      {R"(search { timeout = 2.5 })",
       "Config error: Invalid search configuration: invalid type: floating point `2.5`, expected u64"},
      {R"(search { engine { weight = 2 } })",
       "Config error: Invalid search configuration: invalid type: integer `2`, expected struct "
       "SearchEngineConfig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(search_error(c.text), c.message);
  }
}

TEST(SearchRecords, JsonFormsAndAliases) {
  // The backend may be an object with the variant name as key. max_tabs is not given and stays 4.
  EXPECT_EQ(
      HeadlessConfig::from_json(json::parse(R"({"backend":{"lightpanda":null},"playwrightPath":"/p"})")),
      (HeadlessConfig{BrowserBackend::Lightpanda, 4, "/p", {}, std::nullopt}));
  // Values are matched by position: null in third place means no browser path, and the missing
  // fifth value leaves the proxy unset.
  EXPECT_EQ(HeadlessConfig::from_json(json::parse(R"(["chrome",8,null,["--x"]])")),
            (HeadlessConfig{BrowserBackend::Chrome, 8, std::nullopt, {"--x"}, std::nullopt}));
  // Nested records take the array form too: [1,2] is the health record, and [false] sets enabled
  // for engine e, with weight left at 1.0.
  EXPECT_EQ(
      SearchConfig::from_json(json::parse(R"([5,[1,2],{"e":[false]}])")),
      (SearchConfig{
          5, SearchHealthConfig{1, 2}, {{"e", SearchEngineConfig{false, 1.0, std::nullopt}}}, std::nullopt}));
  // Null stands for absent only in optional fields.
  EXPECT_EQ(SearchEngineConfig::from_json(json::parse(R"({"timeout":null})")), SearchEngineConfig{});
  EXPECT_THROW(SearchHealthConfig::from_json(json::parse(R"({"maxFailures":null})")), json::Error);
}

TEST(DocumentParserBlock, OcrAndCache) {
  auto d = parse_document_parser_block(
      nyx::testing::single_block(R"(document_parser { ocr { model = "vision-1" } })"));
  ASSERT_TRUE(d.ocr.has_value());
  EXPECT_TRUE(d.ocr->enabled);
  EXPECT_EQ(d.ocr->max_images, 8u);
  EXPECT_EQ(d.ocr->dpi, 144u);
  EXPECT_EQ(d.ocr->model, "vision-1");
  EXPECT_FALSE(d.cache.has_value());

  // The camelCase block name makes no difference to the result. An empty cache block gives a
  // record with defaults, unlike the missing one above, which gives no record.
  auto c = parse_document_parser_block(
      nyx::testing::single_block(R"(documentParser { max_file_size_mb = 10, cache {} })"));
  EXPECT_EQ(c.max_file_size_mb, 10u);
  EXPECT_EQ(c.cache, (DocumentCacheConfig{true, std::nullopt}));

  try {
    // 5e9 is whole, so it is reported as an integer, and it is above the u32 maximum of
    // 4294967295.
    parse_document_parser_block(nyx::testing::single_block(R"(document_parser { ocr { dpi = 5e9 } })"));
    // Without this the test would pass when nothing is thrown.
    ADD_FAILURE() << "no error";
  } catch (const error::CodeError& e) {
    EXPECT_STREQ(e.what(),
                 "Config error: Invalid document parser configuration: invalid value: integer `5000000000`, "
                 "expected u32");
  }

  DocumentOcrConfig ocr;
  ocr.api_key = "ocr-secret";
  // Both checks are needed: the first shows that the key's text is absent, the second that the
  // output still tells it is set.
  EXPECT_EQ(ocr.debug_string().find("ocr-secret"), std::string::npos);
  EXPECT_NE(ocr.debug_string().find("api_key: Some(<redacted>)"), std::string::npos);
}

}  // namespace
}  // namespace nyx::config
