#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nyx::diff {

struct UnifiedDiffOptions {
  std::string_view old_name = "before";  // "--- {}"
  std::string_view new_name = "after";   // "+++ {}"
  std::size_t context = 3;               // unchanged lines around each change
  // The most differing lines the search looks for between the common head
  // and tail of the texts. Beyond it the differing middle is shown as
  // removed and added whole: still a correct diff, no longer a minimal one,
  // so one edit of a large file cannot make the search quadratic.
  std::size_t max_edit_cost = 1024;
};

// The line-based unified diff of `old_text` to `new_text` (Myers), with
// "--- " and "+++ " header lines, "@@ -a,b +c,d @@" hunks and
// "\ No newline at end of file" after a last line without one. Texts without
// a difference give the empty text, header lines included.
std::string unified_diff(std::string_view old_text, std::string_view new_text,
                         const UnifiedDiffOptions& options = {});

}  // namespace nyx::diff
