#include "core/agent/tool_signature.hpp"

#include "base/encoding/sha256.hpp"
#include "base/json/writer.hpp"
#include "base/text/case_mapping.hpp"
#include "base/text/char_properties.hpp"
#include "base/text/utf8.hpp"

namespace nyx::agent {

std::string tool_signature(std::string_view tool_name, const json::Value& arguments) {
  // The writer never fails: bytes that are not UTF-8 are written as U+FFFD.
  return std::string(tool_name) + ":" + encoding::sha256_hex(json::to_string(arguments));
}

std::string incomplete_reply_hash(std::string_view reply) {
  std::string joined;
  std::size_t pos = 0;
  bool in_word = false;
  while (pos < reply.size()) {
    const std::size_t start = pos;
    const char32_t c = text::next_char(reply, pos);
    if (text::is_white_space(c)) {
      in_word = false;
      continue;
    }
    if (!in_word && !joined.empty()) joined += ' ';
    in_word = true;
    joined.append(reply.substr(start, pos - start));
  }
  return encoding::sha256_hex(text::to_lowercase(joined));
}

}  // namespace nyx::agent
