#include "core/config/flat_yaml_mapping.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/text/utf8.hpp"
#include "core/config/yaml_mapping.hpp"

namespace nyx::config {
namespace {

// YAML limits implicit keys to 1024 characters; flat keys stay far below.
constexpr std::size_t kMaxKey = 128;
// Front matter has a handful of keys; a text with more is left to the parser.
constexpr std::size_t kMaxKeys = 64;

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
  // The usual text, printable ASCII and line feeds, is told by one pass
  // with no early exit, which the compiler vectorises.
  bool other = false;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    other |= (c < 0x20 && c != '\n') || c >= 0x7F;
  }
  if (!other) return true;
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
std::optional<FlatYamlScalar> scalar(std::string_view s) {
  if (s.size() >= 2 && (s[0] == '"' || s[0] == '\'')) {
    const char quote = s[0];
    const std::string_view inner = s.substr(1, s.size() - 2);
    if (s.back() != quote || inner.find(quote) != std::string_view::npos) return std::nullopt;
    if (quote == '"' && inner.find('\\') != std::string_view::npos) return std::nullopt;
    return FlatYamlScalar{inner, true};
  }
  if (!is_simple_plain(s, false)) return std::nullopt;
  return FlatYamlScalar{s, false};
}

// The items of "[a, b]" into `items`; false when it is not flat.
bool flow_list(std::string_view s, std::vector<FlatYamlScalar>& items) {
  if (s.size() < 2 || s.back() != ']') return false;
  const std::string_view inner = s.substr(1, s.size() - 2);
  if (inner.empty()) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = inner.find(',', start);
    const std::string_view item =
        trim_spaces(inner.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!is_simple_plain(item, true)) return false;
    items.push_back(FlatYamlScalar{item, false});
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// Builds the mapping read_yaml_mapping would give.
class MappingReader final : public FlatYamlReader {
 public:
  json::Value mapping = json::Value::object();

  void scalar(std::string_view key, const FlatYamlScalar& value) override {
    mapping[std::string(key)] = value.value();
  }
  void list(std::string_view key, std::span<const FlatYamlScalar> items) override {
    json::Value list = json::Value::array();
    for (const FlatYamlScalar& item : items) list.push_back(item.value());
    mapping[std::string(key)] = std::move(list);
  }
  void null(std::string_view key) override { mapping[std::string(key)] = nullptr; }
};

}  // namespace

json::Value FlatYamlScalar::value() const {
  if (quoted || is_plain_string()) return json::Value(std::string(text));
  return resolve_plain_yaml_scalar(std::string(text));
}

bool FlatYamlScalar::is_plain_string() const {
  if (quoted) return true;
  if (text.empty()) return false;
  // Numbers, infinities and NaNs start with a digit, a sign or a dot; of
  // the texts that start with a letter, only these nine are not strings.
  const char c = text[0];
  if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  static constexpr std::string_view kWords[] = {"null", "Null",  "NULL",  "true", "True",
                                                "TRUE", "false", "False", "FALSE"};
  return std::find(std::begin(kWords), std::end(kWords), text) == std::end(kWords);
}

bool read_flat_yaml(std::string_view text, FlatYamlReader& reader) {
  if (!is_plain_text(text)) return false;
  // The keys so far, to refuse one given twice; few enough to search in turn.
  std::array<std::string_view, kMaxKeys> keys;
  std::size_t key_count = 0;
  std::string_view pending_key;  // a key with no value yet: a "- item" list may follow
  bool pending = false;
  std::vector<FlatYamlScalar> items;
  items.reserve(8);  // one allocation for the usual short lists
  std::size_t item_indent = std::string_view::npos;
  const auto settle = [&] {
    if (!pending) return;
    if (items.empty()) {
      reader.null(pending_key);
    } else {
      reader.list(pending_key, items);
      items.clear();
    }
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
    if (indent == std::string_view::npos) return false;
    if (indent > 0 || line.starts_with("- ")) {
      if (!pending || line.compare(indent, 2, "- ") != 0) return false;
      if (item_indent != std::string_view::npos && indent != item_indent) return false;
      item_indent = indent;
      auto value = scalar(trim_spaces(line.substr(indent + 2)));
      if (!value) return false;
      items.push_back(*value);
      continue;
    }

    settle();
    if (!is_key_start(line[0])) return false;
    std::size_t colon = 1;
    while (colon < line.size() && is_key_char(line[colon])) ++colon;
    if (colon >= line.size() || colon > kMaxKey || line[colon] != ':') return false;
    if (colon + 1 < line.size() && line[colon + 1] != ' ') return false;
    const std::string_view key = line.substr(0, colon);
    // The parser takes these keys for nulls, which the reader refuses.
    if (key == "null" || key == "Null" || key == "NULL") return false;
    if (std::find(keys.begin(), keys.begin() + key_count, key) != keys.begin() + key_count) return false;
    if (key_count == kMaxKeys) return false;
    keys[key_count++] = key;
    const std::string_view rest = trim_spaces(line.substr(colon + 1));
    if (rest.empty()) {
      pending_key = key;
      pending = true;
      item_indent = std::string_view::npos;
      continue;
    }
    if (rest[0] == '[') {
      if (!flow_list(rest, items)) return false;
      reader.list(key, items);
      items.clear();
      continue;
    }
    auto value = scalar(rest);
    if (!value) return false;
    reader.scalar(key, *value);
  }
  settle();
  return true;
}

std::optional<json::Value> read_flat_yaml_mapping(std::string_view text) {
  MappingReader reader;
  if (!read_flat_yaml(text, reader)) return std::nullopt;
  return std::move(reader.mapping);
}

}  // namespace nyx::config
