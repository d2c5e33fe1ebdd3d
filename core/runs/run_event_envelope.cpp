/*
 * Builds the versioned envelope of a recorded run event, with metadata that places the event in
 * its run, session and sequence.
 */
#include "core/runs/run_event_envelope.hpp"

#include "base/json/value.hpp"

namespace nyx::runs {

events::EventEnvelopeV1 run_event_envelope_v1(const RunEventRecord& record, std::string_view run_id,
                                              std::string_view session_id) {
  events::EventEnvelopeV1 envelope = events::EventEnvelopeV1::try_from(record.event);
  // Assigning replaces whatever metadata try_from may have set, so exactly these four keys remain.
  envelope.metadata = json::Value{
      {"run_id", std::string(run_id)},
      {"session_id", std::string(session_id)},
      {"sequence", record.sequence},
      {"timestamp_ms", record.timestamp_ms},
  };
  return envelope;
}

}  // namespace nyx::runs
