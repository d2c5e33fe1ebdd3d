// libFuzzer target for the event log reader: any input either fails with a
// json::Error or reads to records whose log text reads back to the same
// records and text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/error.hpp"
#include "core/state_graph/log_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<nyx::state_graph::GraphEventRecord> records;
  try {
    records = nyx::state_graph::read_event_log(text);
  } catch (const nyx::json::Error&) {
    return 0;
  }
  const std::string once = nyx::state_graph::write_event_log(records);
  const auto again = nyx::state_graph::read_event_log(once);
  if (!(again == records) || nyx::state_graph::write_event_log(again) != once) std::abort();
  return 0;
}
