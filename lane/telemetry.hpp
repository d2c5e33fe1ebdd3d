#pragma once

#include <memory>
#include <string_view>

namespace nyx::lane {

// Process-wide instruments a host may install once: submitted, completed and
// failed command counters and a run-time histogram, each measurement carrying
// the attribute lane = the lane id.
class TelemetryInstruments {
 public:
  virtual ~TelemetryInstruments() = default;
  virtual void add_submitted(std::string_view lane) = 0;
  virtual void add_completed(std::string_view lane) = 0;
  virtual void add_failed(std::string_view lane) = 0;
  virtual void record_duration(std::string_view lane, double seconds) = 0;
};

// Sets the instruments; false (and nothing changes) when already set.
bool install_telemetry(std::shared_ptr<TelemetryInstruments> instruments);

// Without installed instruments these return at once.
void record_submit(std::string_view lane);
void record_complete(std::string_view lane, double duration_seconds);
void record_failure(std::string_view lane);

}  // namespace nyx::lane
