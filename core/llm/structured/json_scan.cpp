/*
 * Finds JSON in free model text by scanning bytes, without parsing until a candidate is handed to
 * the parser. The bracket searches pair a scan for an opening bracket with one for its balancing
 * end, and both track strings in the same way. Results given as views point into the caller's
 * text, which must outlive them; the list of spans holds copies.
 */
#include "core/llm/structured/json_scan.hpp"

#include <array>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/text/trim.hpp"

namespace nyx::llm::structured {

namespace {

// Offset of the first `open` (or `alt`, when given) outside a string at or
// after `from`, or npos.
std::size_t find_open(std::string_view text, std::size_t from, char open, char alt) {
  bool in_string = false;
  for (std::size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped byte, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == open || c == alt) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The offset just past the `close` that balances the `open` at `start`, or npos.
std::size_t find_close(std::string_view text, std::size_t start, char open, char close) {
  bool in_string = false;
  std::size_t depth = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == open) {
      ++depth;
    } else if (c == close) {
      if (depth == 1) return i + 1;
      --depth;
    }
  }
  return std::string_view::npos;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<json::Value> try_parse_json(std::string_view text) {
  try {
    // Only JSON errors become an empty result; any other exception passes through.
    return json::parse(text, json::ParseOptions{json::Duplicates::keep_last});
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

std::optional<std::string_view> strip_code_fence(std::string_view text) {
  struct Opener {
    std::string_view text;
    bool trim;
  };
  // Order matters, as the first opener with a closing fence wins. The longer ones come first, or
  // "```" would leave "json" in the inner text.
  static constexpr std::array<Opener, 6> kOpeners = {{
      {"```json\n", false},
      {"```json\r\n", false},
      {"```\n", false},
      {"```\r\n", false},
      {"```json", true},
      {"```", true},
  }};
  for (const auto& opener : kOpeners) {
    if (!starts_with(text, opener.text)) continue;
    std::string_view rest = text.substr(opener.text.size());
    // Searching from the end keeps fences inside the content: only the last one closes the block.
    auto end = rest.rfind("```");
    if (end == std::string_view::npos) continue;
    std::string_view inner = rest.substr(0, end);
    return opener.trim ? text::trim(inner) : inner;
  }
  return std::nullopt;
}

std::optional<std::string_view> find_balanced(std::string_view text, char open, char close) {
  auto start = find_open(text, 0, open, open);
  if (start == std::string_view::npos) return std::nullopt;
  auto end = find_close(text, start, open, close);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(start, end - start);
}

std::vector<std::string> find_all_balanced(std::string_view text, char open, char close) {
  std::vector<std::string> spans;
  std::size_t from = 0;
  for (;;) {
    auto start = find_open(text, from, open, open);
    if (start == std::string_view::npos) break;
    auto end = find_close(text, start, open, close);
    if (end == std::string_view::npos) break;
    spans.emplace_back(text.substr(start, end - start));
    // Resumes past the whole span, so nested spans are not listed separately: "{{}} {}" gives
    // "{{}}" and "{}".
    from = end;
  }
  return spans;
}

std::optional<std::size_t> find_json_start(std::string_view text) {
  std::size_t skip = 0;
  if (starts_with(text, "```json")) {
    skip = 7;
  } else if (starts_with(text, "```")) {
    skip = 3;
  }
  if (skip == text.size()) return std::nullopt;
  // The offset still includes the skipped fence: for "```json\n{" it is 8.
  auto at = find_open(text, skip, '{', '[');
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

}  // namespace nyx::llm::structured
