// libFuzzer target for what the extraction model answers: reading the reply
// either gives candidate memories or fails with an Error, and the secret
// filters take any text; a masked text never keeps a PEM opening.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/memory_extraction/extraction_reply.hpp"
#include "core/memory_extraction/sensitive_material.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    nyx::memory_extraction::parse_extracted_memories(text);
  } catch (const nyx::Error&) {
  }
  const std::string masked = nyx::memory_extraction::redact_sensitive_text(text);
  if (masked.find("-----BEGIN ") != std::string::npos) std::abort();
  nyx::memory_extraction::contains_sensitive_memory_material(text);
  return 0;
}
