#pragma once

#include <string_view>

#include "core/events/event_envelope.hpp"
#include "core/records/run_event_record.hpp"

namespace nyx::runs {

// The envelope of a recorded run event with metadata {"run_id", "session_id",
// "sequence", "timestamp_ms"}; the event's EventProtocolError unchanged.
events::EventEnvelopeV1 run_event_envelope_v1(const RunEventRecord& record, std::string_view run_id,
                                              std::string_view session_id);

}  // namespace nyx::runs
