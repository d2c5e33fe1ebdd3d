/*
 * Cuts a run's log text into lines and decodes each non-blank one into an envelope, stopping with
 * an exception at the first line that is not valid UTF-8, does not decode or names another run.
 */
#include "flow/store/local_file/log_lines.hpp"

#include <fmt/format.h>

#include "base/json/error.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"
#include "flow/error/flow_error.hpp"

namespace nyx::flow {

std::vector<FlowEventEnvelope> decode_log_lines(std::string_view text, const std::filesystem::path& path,
                                                std::string_view run_id) {
  std::vector<FlowEventEnvelope> out;
  std::size_t line_number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and the last line would be read forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Only a line closed by a line feed loses its carriage return; a final line without one keeps
    // it.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    ++line_number;
    if (!text::is_valid_utf8(line)) {
      throw FlowError::io(IoError("stream did not contain valid UTF-8", 0));
    }
    if (text::trim(line).empty()) continue;
    try {
      out.push_back(FlowEventEnvelope::from_line(line));
    } catch (const json::Error& e) {
      throw FlowError::store(
          fmt::format("failed to decode event line {} from {}: {}", line_number, path.string(), e.what()));
    }
    if (out.back().run_id != run_id) {
      throw FlowError::store(fmt::format("event line {} in {} belongs to run {}, not {}", line_number,
                                         path.string(), out.back().run_id, run_id));
    }
  }
  return out;
}

}  // namespace nyx::flow
