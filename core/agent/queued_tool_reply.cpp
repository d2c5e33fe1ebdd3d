/*
 * Rebuilds a ToolResult from the JSON reply of a queued command. The output is required and
 * checked first, then the optional members are read one after another, and a malformed image or
 * error kind ends the decoding with an error that names the tool.
 */
#include "core/agent/queued_tool_reply.hpp"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "base/encoding/base64.hpp"
#include "core/events/tool_error_kind.hpp"

namespace nyx::agent {
namespace {

constexpr std::int32_t kFailed = 1;

std::int32_t read_exit_code(const json::Value& reply) {
  auto it = reply.find("exit_code");
  if (it == reply.end() || it->is_null()) return 0;
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  // Unsigned values are tested first and compared as 64-bit unsigned: 18446744073709551615 does
  // not fit a signed 64-bit read.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(hi) ? static_cast<std::int32_t>(v) : kFailed;
  }
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    return v >= lo && v <= hi ? static_cast<std::int32_t>(v) : kFailed;
  }
  if (it->is_number_float()) {
    double v = it->get<double>();
    // The range test must come before the cast, since converting an out-of-range double to an
    // integer is undefined behaviour. 3.0 passes as 3, 0.5 fails the trunc test, and 1e300 is
    // integral but fails the range.
    if (std::isfinite(v) && std::trunc(v) == v && v >= lo && v <= hi) return static_cast<std::int32_t>(v);
  }
  return kFailed;
}

ToolExecutionError refused(std::string message) { return ToolExecutionError{std::move(message)}; }

}  // namespace

ToolOutcome decode_queued_tool_reply(const std::string& tool_name, const json::Value& reply) {
  const json::Value empty = json::Value::object();
  // A reply that is not an object, such as [1], is read as an empty one, so it ends in the missing
  // output error below.
  const json::Value& obj = reply.is_object() ? reply : empty;
  auto output = obj.find("output");
  if (output == obj.end() || !output->is_string()) {
    return refused(fmt::format("Queue result missing 'output' field for tool '{}'", tool_name));
  }
  tools::ToolResult result;
  result.name = tool_name;
  result.output = output->get<std::string>();
  result.exit_code = read_exit_code(obj);
  if (auto metadata = obj.find("metadata"); metadata != obj.end() && !metadata->is_null()) {
    result.metadata = *metadata;
  }
  // An "images" member that is not an array is ignored; only a bad element inside an array refuses
  // the reply.
  if (auto images = obj.find("images"); images != obj.end() && images->is_array()) {
    for (const auto& image : *images) {
      // The lookup is made only on objects; for an element such as 7 the end iterator stands in,
      // and the next test refuses it before data is dereferenced.
      auto data = image.is_object() ? image.find("data") : image.end();
      if (!image.is_object() || data == image.end() || !data->is_string()) {
        return refused(fmt::format("Queue result has an image without base64 data for tool '{}'", tool_name));
      }
      auto media_type = image.find("media_type");
      if (media_type == image.end() || !media_type->is_string()) {
        return refused(fmt::format("Queue result has an image without media_type for tool '{}'", tool_name));
      }
      std::string bytes;
      // Decoding errors are caught here so that they reach the caller as a ToolExecutionError, not
      // as an exception.
      try {
        bytes = encoding::base64_decode(data->get<std::string>());
      } catch (const std::exception& e) {
        return refused(
            fmt::format("Queue result has invalid image data for tool '{}': {}", tool_name, e.what()));
      }
      result.attachments.push_back({std::move(bytes), media_type->get<std::string>()});
    }
  }
  if (auto kind = obj.find("error_kind"); kind != obj.end() && !kind->is_null()) {
    try {
      result.error_kind = events::ToolErrorKind::from_json(*kind);
    } catch (const std::exception& e) {
      return refused(
          fmt::format("Queue result has invalid 'error_kind' for tool '{}': {}", tool_name, e.what()));
    }
  }
  return result;
}

}  // namespace nyx::agent
