/*
 * Pulls a single JSON value out of model text by trying ever looser readings and returning the
 * first that parses.
 */
#include "core/llm/structured/extract_json.hpp"

#include "base/error.hpp"
#include "base/text/trim.hpp"
#include "core/llm/structured/json_scan.hpp"

namespace nyx::llm::structured {

namespace {

bool is_container(const json::Value& v) { return v.is_object() || v.is_array(); }

}  // namespace

json::Value extract_json_value(std::string_view text) {
  text = text::trim(text);
  if (auto v = try_parse_json(text); v && is_container(*v)) return std::move(*v);
  if (auto inner = strip_code_fence(text)) {
    if (auto v = try_parse_json(text::trim(*inner)); v && is_container(*v)) return std::move(*v);
  }
  for (auto [open, close] : {std::pair{'{', '}'}, std::pair{'[', ']'}}) {
    // Only the first span of each kind is tried: when the {...} one does not parse, the search
    // goes on to [...], not to a later {...}.
    if (auto span = find_balanced(text, open, close)) {
      if (auto v = try_parse_json(*span)) return std::move(*v);
    }
  }
  throw Error("No valid JSON object found in LLM output");
}

}  // namespace nyx::llm::structured
