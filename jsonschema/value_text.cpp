/*
 * Renders a JSON value as short text for messages. write builds the text recursively and gives up
 * once it has passed the limit, then cut trims the result and adds the dots.
 */
#include "jsonschema/value_text.hpp"

namespace nyx::jsonschema {

namespace {

// Broken UTF-8 is replaced instead of throwing; write may itself split a character when it takes
// the head of a long string.
std::string dump_scalar(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Appends to `out` until it holds more than `limit` bytes; false once full.
bool write(const nlohmann::json& v, std::string& out, std::size_t limit) {
  if (out.size() > limit) return false;
  if (v.is_array()) {
    // Writing a byte at each level before descending bounds the recursion by the limit.
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out += ',';
      first = false;
      if (!write(item, out, limit)) return false;
    }
    out += ']';
  } else if (v.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ',';
      first = false;
      out += dump_scalar(nlohmann::json(it.key()));
      out += ':';
      if (!write(it.value(), out, limit)) return false;
    }
    out += '}';
  } else if (v.is_string() && v.get_ref<const std::string&>().size() > limit) {
    // Only the head of a long string can show.
    out += dump_scalar(nlohmann::json(v.get_ref<const std::string&>().substr(0, limit + 4)));
  } else {
    out += dump_scalar(v);
  }
  return out.size() <= limit;
}

std::string cut(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Steps back over UTF-8 continuation bytes: with limit 4, "abc€" (6 bytes) is cut at 3 and gives
  // "abc...".
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "...";
}

}  // namespace

std::string describe_value(const nlohmann::json& value, std::size_t limit) {
  std::string out;
  write(value, out, limit);
  return cut(std::move(out), limit);
}

std::string quote(const std::string& text, std::size_t limit) {
  return describe_value(nlohmann::json(text), limit);
}

}  // namespace nyx::jsonschema
