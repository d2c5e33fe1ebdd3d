// libFuzzer target for the reader of run logs: any file content either fails
// with a FlowError or gives envelopes that can be written again as one line
// each.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "flow/error/flow_error.hpp"
#include "flow/store/local_file/log_lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<nyx::flow::FlowEventEnvelope> envelopes;
  try {
    envelopes = nyx::flow::decode_log_lines(text, "fuzz.jsonl", "r1");
  } catch (const nyx::flow::FlowError&) {
    return 0;
  }
  for (const auto& e : envelopes) {
    if (e.to_line().find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
