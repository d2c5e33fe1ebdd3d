/*
 * Turns possibly cut-off JSON text into a value, first by strict parsing, then by cutting and
 * closing the text with PartialJsonScanner and parsing the result strictly again.
 */
#include "core/llm/structured/partial_json.hpp"

#include <string>

#include "base/text/trim.hpp"
#include "core/llm/structured/json_scan.hpp"
#include "core/llm/structured/partial_json_scanner.hpp"

namespace nyx::llm::structured {

std::optional<PartialJson> parse_partial_json(std::string_view text) {
  text = text::trim(text);
  if (text.empty()) return std::nullopt;

  // Only a text ending in a closing bracket can be a whole object or array.
  if (text.back() == '}' || text.back() == ']') {
    if (auto v = try_parse_json(text); v && (v->is_object() || v->is_array())) {
      return PartialJson{std::move(*v), false};
    }
  }

  // For {"a": 1, "b the cut falls after the 1 and the closing is a brace, giving {"a": 1}. The
  // scanner is lenient, so the strict parse below still decides.
  PartialJsonScanner scanner;
  scanner.read(text, text.size());
  std::string completed(text.substr(0, scanner.cut()));
  completed += scanner.closing(text, text.size());
  if (text::trim(completed).empty() || completed == text) return std::nullopt;
  auto v = try_parse_json(completed);
  if (!v || !(v->is_object() || v->is_array())) return std::nullopt;
  return PartialJson{std::move(*v), true};
}

}  // namespace nyx::llm::structured
