/*
 * Shortens a long text to its two ends around a note that counts the bytes left out.
 */
#include "core/delegation/task/result_projection/compact_task_output.hpp"

#include <fmt/format.h>

#include "base/text/char_boundary.hpp"

namespace nyx::tools::task {

ProjectedText compact_task_output(std::string_view output) {
  if (output.size() <= kTaskOutputWholeLimit) return {std::string(output), false};
  const std::size_t head = text::floor_char_boundary(output, kTaskOutputHeadBytes);
  const std::size_t tail_start = text::ceil_char_boundary(output, output.size() - kTaskOutputTailBytes);
  // For 5000 ASCII bytes, head is 3000 and tail_start is 4200, so the note reports 1200 bytes
  // omitted.
  const std::size_t omitted = tail_start > head ? tail_start - head : 0;
  return {fmt::format("{}\n\n[{} bytes omitted from delegated task output]\n\n{}", output.substr(0, head),
                      omitted, output.substr(tail_start)),
          true};
}

}  // namespace nyx::tools::task
