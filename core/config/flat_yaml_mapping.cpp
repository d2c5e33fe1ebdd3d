#include "core/config/flat_yaml_mapping.hpp"

#include <string>

#include "base/text/utf8.hpp"
#include "core/config/yaml_mapping.hpp"

namespace nyx::config {
namespace {

// YAML limits implicit keys to 1024 characters; flat keys stay far below.
constexpr std::size_t kMaxKey = 128;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_key_start(char c) { return is_ascii_alnum(c) || c == '_'; }
bool is_key_char(char c) { return is_key_start(c) || c == '-' || c == '.'; }

// Characters that begin something other than a plain scalar.
bool is_indicator(char c) {
  switch (c) {
    case '-':
    case '?':
    case ':':
    case ',':
    case '[':
    case ']':
    case '{':
    case '}':
    case '#':
    case '&':
    case '*':
    case '!':
    case '|':
    case '>':
    case '\'':
    case '"':
    case '%':
    case '@':
    case '`': return true;
    default: return false;
  }
}

// Whether every byte is one the parser reads as plain printable text or a
// line feed: no tab, CR, other control, DEL, C1 control, BOM, line or
// paragraph separator, U+FFFE/U+FFFF, nor malformed UTF-8.
bool is_plain_text(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
      continue;
    }
    const std::size_t valid = text::utf8_valid_up_to(s.substr(i, 4));
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (valid < len) return false;
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    if (c == 0xC2 && c1 < 0xA0) return false;  // C1 controls, NEL
    if (c == 0xE2 && c1 == 0x80 && (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) return false;
    if (c == 0xEF && c1 == 0xBB && static_cast<unsigned char>(s[i + 2]) == 0xBF) return false;
    if (c == 0xEF && c1 == 0xBF && static_cast<unsigned char>(s[i + 2]) >= 0xBE) return false;
    i += len - 1;
  }
  return true;
}

std::string_view trim_spaces(std::string_view s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// A plain scalar on one line, already trimmed: in a flow list, also no
// flow indicators inside.
bool is_simple_plain(std::string_view s, bool in_flow) {
  if (s.empty() || is_indicator(s[0])) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':' && (in_flow || i + 1 == s.size() || s[i + 1] == ' ')) return false;
    if (c == '#' && s[i - 1] == ' ') return false;
    if (in_flow && (c == ',' || c == '[' || c == ']' || c == '{' || c == '}')) return false;
  }
  return true;
}

// One scalar value on a line, trimmed; nothing when it is not flat.
std::optional<json::Value> scalar(std::string_view s) {
  if (s.size() >= 2 && (s[0] == '"' || s[0] == '\'')) {
    const char quote = s[0];
    const std::string_view inner = s.substr(1, s.size() - 2);
    if (s.back() != quote || inner.find(quote) != std::string_view::npos) return std::nullopt;
    if (quote == '"' && inner.find('\\') != std::string_view::npos) return std::nullopt;
    return json::Value(std::string(inner));
  }
  if (!is_simple_plain(s, false)) return std::nullopt;
  return resolve_plain_yaml_scalar(std::string(s));
}

std::optional<json::Value> flow_list(std::string_view s) {
  if (s.size() < 2 || s.back() != ']') return std::nullopt;
  const std::string_view inner = s.substr(1, s.size() - 2);
  json::Value list = json::Value::array();
  if (inner.empty()) return list;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = inner.find(',', start);
    const std::string_view item =
        trim_spaces(inner.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!is_simple_plain(item, true)) return std::nullopt;
    list.push_back(resolve_plain_yaml_scalar(std::string(item)));
    if (comma == std::string_view::npos) return list;
    start = comma + 1;
  }
}

}  // namespace

std::optional<json::Value> read_flat_yaml_mapping(std::string_view text) {
  if (!is_plain_text(text)) return std::nullopt;
  json::Value mapping = json::Value::object();
  std::string pending_key;  // a key with no value yet: a "- item" list may follow
  bool pending = false;
  json::Value items;
  std::size_t item_indent = std::string_view::npos;
  const auto settle = [&] {
    if (!pending) return;
    mapping[pending_key] = items.is_array() ? std::move(items) : json::Value(nullptr);
    items = json::Value();
    pending = false;
  };

  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;

    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos) return std::nullopt;
    if (indent > 0 || line.starts_with("- ")) {
      if (!pending || line.compare(indent, 2, "- ") != 0) return std::nullopt;
      if (item_indent != std::string_view::npos && indent != item_indent) return std::nullopt;
      item_indent = indent;
      auto value = scalar(trim_spaces(line.substr(indent + 2)));
      if (!value) return std::nullopt;
      if (!items.is_array()) items = json::Value::array();
      items.push_back(std::move(*value));
      continue;
    }

    settle();
    if (!is_key_start(line[0])) return std::nullopt;
    std::size_t colon = 1;
    while (colon < line.size() && is_key_char(line[colon])) ++colon;
    if (colon >= line.size() || colon > kMaxKey || line[colon] != ':') return std::nullopt;
    if (colon + 1 < line.size() && line[colon + 1] != ' ') return std::nullopt;
    std::string key(line.substr(0, colon));
    // The parser takes these keys for nulls, which the reader refuses.
    if (key == "null" || key == "Null" || key == "NULL" || mapping.contains(key)) return std::nullopt;
    const std::string_view rest = trim_spaces(line.substr(colon + 1));
    if (rest.empty()) {
      pending_key = std::move(key);
      pending = true;
      item_indent = std::string_view::npos;
      continue;
    }
    auto value = rest[0] == '[' ? flow_list(rest) : scalar(rest);
    if (!value) return std::nullopt;
    mapping[std::move(key)] = std::move(*value);
  }
  settle();
  return mapping;
}

}  // namespace nyx::config
