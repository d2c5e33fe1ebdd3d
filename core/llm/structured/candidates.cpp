/*
 * Turns a model's answer into the JSON values that may satisfy a schema, in two stages: first the
 * texts worth reading are listed, then values are parsed out of one such text. Both stages keep
 * the order of first appearance and drop repeats, so the likeliest reading stays in front.
 */
#include "core/llm/structured/candidates.hpp"

#include <algorithm>

#include "base/json/writer.hpp"
#include "base/text/trim.hpp"
#include "core/llm/structured/json_equality.hpp"
#include "core/llm/structured/json_scan.hpp"

namespace nyx::llm::structured {

namespace {

void add(std::vector<json::Value>& list, std::string_view text, bool accept_any) {
  auto v = try_parse_json(text);
  if (!v) return;
  // Without accept_any a bare scalar such as 42 is dropped, though it parses.
  if (!accept_any && !v->is_object() && !v->is_array()) return;
  // Compared as parsed values, so spans that differ only in whitespace count once.
  bool seen = std::any_of(list.begin(), list.end(), [&](const json::Value& x) { return json_equal(x, *v); });
  if (!seen) list.push_back(std::move(*v));
}

}  // namespace

void push_candidate(std::vector<std::string>& list, std::string_view text) {
  text = text::trim(text);
  if (text.empty()) return;
  if (std::find(list.begin(), list.end(), text) != list.end()) return;
  list.emplace_back(text);
}

std::vector<std::string> extract_raw_candidates(const Message& message, StructuredMode mode) {
  std::vector<std::string> list;
  if (mode == StructuredMode::Tool) {
    for (const auto& block : message.content) {
      if (const auto* call = block.get_if<ContentBlock::ToolUse>()) {
        push_candidate(list, json::to_string(call->input));
        break;
      }
    }
  }
  push_candidate(list, message.text());
  if (message.reasoning_content) push_candidate(list, *message.reasoning_content);
  return list;
}

std::vector<json::Value> extract_json_candidates(std::string_view raw, EnvelopeKind kind) {
  std::vector<json::Value> list;
  std::string_view text = text::trim(raw);
  bool accept_any = kind == EnvelopeKind::Value;
  add(list, text, accept_any);
  if (auto inner = strip_code_fence(text)) add(list, text::trim(*inner), accept_any);
  // For [{"a":1}] the whole text gives the array, this line adds the inner object, and the bracket
  // pass finds the array again and drops it.
  for (const auto& span : find_all_balanced(text, '{', '}')) add(list, span, false);
  for (const auto& span : find_all_balanced(text, '[', ']')) add(list, span, false);
  return list;
}

}  // namespace nyx::llm::structured
