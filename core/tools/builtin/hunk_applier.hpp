#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/tools/builtin/unified_diff.hpp"

// Strict application of parsed hunks to a text: every hunk at exactly the
// lines its header names, every context and removed line equal byte for
// byte, no search for shifted positions, all in memory.
namespace nyx::tools::builtin {

// Why the hunks do not apply, as the model reads it.
class PatchApplyError : public Error {
 public:
  using Error::Error;
};

// A text as the applier sees it. Only consistent line endings are accepted:
// guessing which ending an added line should get in a mixed file would
// silently change lines the patch never touched.
struct TextDocument {
  std::vector<std::string_view> lines;  // without terminators; view into the analysed text
  std::string_view line_ending = "\n";  // "\n" or "\r\n"
  bool has_final_newline = false;

  // Throws PatchApplyError for mixed LF and CRLF, or CR-only, line endings.
  static TextDocument analyse(std::string_view text);
};

// Checks that lines[index] exists and equals `expected`; `kind` is "context"
// or "removal". Throws PatchApplyError.
void require_exact_line(std::span<const std::string_view> lines, std::size_t index, std::string_view expected,
                        std::string_view kind);

// The text after applying `hunks` (in ascending, non-overlapping order) to
// `text`, keeping its line ending. Throws PatchApplyError.
std::string apply_hunks(std::string_view text, std::span<const Hunk> hunks);

}  // namespace nyx::tools::builtin
