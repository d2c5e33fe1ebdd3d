#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "flow/model/flow_event.hpp"

namespace nyx::flow {

// The envelopes of a run's log file, whose whole content is `text`, in file
// order. Lines that are blank after trimming white space are skipped, a line
// may end in "\r\n", and the last may lack its line feed; lines count from 1,
// skipped ones included. Throws FlowError: Store for a line that does not
// decode ("failed to decode event line {} from {}: {}") or that belongs to
// another run ("event line {} in {} belongs to run {}, not {}"), Io for text
// that is not UTF-8.
std::vector<FlowEventEnvelope> decode_log_lines(std::string_view text, const std::filesystem::path& path,
                                                std::string_view run_id);

}  // namespace nyx::flow
