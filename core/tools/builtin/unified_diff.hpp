#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

// The strict unified diff the patch tool reads: hunks only (file headers and
// other preamble before the first hunk are skipped, file names are never
// read), body lines counted exactly against their headers.
namespace nyx::tools::builtin {

struct HunkOperation {
  enum class Kind { Context, Removal, Addition };
  Kind kind = Kind::Context;
  std::string_view text;  // the line without its one-character prefix
};

struct Hunk {
  std::vector<HunkOperation> operations;  // in diff order
  std::uint64_t old_start = 0;
  std::uint64_t old_count = 0;
  std::uint64_t new_start = 0;
  std::uint64_t new_count = 0;
  // A "\ No newline at end of file" marker followed a context or removal
  // line (old side) or a context or addition line (new side).
  bool old_lacks_final_newline = false;
  bool new_lacks_final_newline = false;
};

// What the diff text says wrong, as the model reads it.
class DiffParseError : public Error {
 public:
  using Error::Error;
};

// The diff split at line feeds, one carriage return dropped from the end of
// each piece; a final empty piece (the text ends with a line feed) is kept.
std::vector<std::string_view> split_diff_lines(std::string_view diff);

// One side of a hunk header ("-3,4" with sign '-'): start and count, the count
// 1 without a comma. Throws DiffParseError naming `header`.
std::pair<std::uint64_t, std::uint64_t> parse_hunk_range(std::string_view range, char sign,
                                                         std::string_view header);

// Every hunk of `diff`, in order; the operations view into `diff`, which must
// outlive them. Throws DiffParseError.
std::vector<Hunk> parse_unified_diff(std::string_view diff);

}  // namespace nyx::tools::builtin
