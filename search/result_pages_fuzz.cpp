// libFuzzer target for the engines' result-page parsers: any page text gives
// hits or none, never a crash, and every hit carries a URL.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "search/engines/baidu_parser.hpp"
#include "search/engines/bing_parser.hpp"
#include "search/engines/brave_parser.hpp"
#include "search/engines/duckduckgo_parser.hpp"
#include "search/engines/google_parser.hpp"
#include "search/engines/so360_parser.hpp"
#include "search/engines/sogou_parser.hpp"
#include "search/engines/wikipedia.hpp"

// Runs each input through all the parsers in turn, each with its own default configuration, so one
// corpus serves every engine's page format.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so the parsers are built on the first input and reused; they must not carry state from
  // one page to the next, or a crash would not reproduce from its input alone.
  static const std::vector<std::shared_ptr<nyx::search::HtmlParser>> parsers = {
      std::make_shared<nyx::search::DuckDuckGoParser>(), std::make_shared<nyx::search::BingParser>(),
      std::make_shared<nyx::search::BraveParser>(),      std::make_shared<nyx::search::SogouParser>(),
      std::make_shared<nyx::search::So360Parser>(),      std::make_shared<nyx::search::BaiduParser>(),
      std::make_shared<nyx::search::GoogleParser>(),     std::make_shared<nyx::search::WikipediaParser>()};
  // The length is passed explicitly because libFuzzer's data has no terminating NUL.
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  for (const auto& parser : parsers) {
    const auto config = parser->default_config();
    for (const auto& hit : parser->parse(page, config)) {
      // Aborting is what makes libFuzzer report the input as a failure.
      if (hit.url.empty()) std::abort();
    }
  }
  return 0;
}
