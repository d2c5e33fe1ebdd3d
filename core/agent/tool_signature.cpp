#include "core/agent/tool_signature.hpp"

#include "base/encoding/sha256.hpp"
#include "base/json/writer.hpp"
#include "base/text/case_mapping.hpp"
#include "base/text/trim.hpp"

namespace nyx::agent {

std::string tool_signature(std::string_view tool_name, const json::Value& arguments) {
  // The writer never fails: bytes that are not UTF-8 are written as U+FFFD.
  return std::string(tool_name) + ":" + encoding::sha256_hex(json::to_string(arguments));
}

std::string incomplete_reply_hash(std::string_view reply) {
  return encoding::sha256_hex(text::to_lowercase(text::collapse_white_space(reply)));
}

}  // namespace nyx::agent
