// libFuzzer target for the patch tool's diff reader and applier: any diff
// against any text either applies or is refused with a message, never
// crashes, and applies the same way twice. The first input byte picks where
// the diff ends and the text begins.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/tools/builtin/hunk_applier.hpp"
#include "core/tools/builtin/unified_diff.hpp"

namespace {

using nyx::tools::builtin::apply_hunks;
using nyx::tools::builtin::DiffParseError;
using nyx::tools::builtin::parse_unified_diff;
using nyx::tools::builtin::PatchApplyError;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = rest.empty() ? 0 : data[0] % (rest.size() + 1);
  const std::string_view diff = rest.substr(0, cut);
  const std::string_view text = rest.substr(cut);
  try {
    const auto hunks = parse_unified_diff(diff);
    if (hunks.empty()) std::abort();  // a parse without hunks must be refused
    try {
      const std::string once = apply_hunks(text, hunks);
      if (apply_hunks(text, hunks) != once) std::abort();
    } catch (const PatchApplyError& e) {
      if (std::string_view(e.what()).empty()) std::abort();
    }
  } catch (const DiffParseError& e) {
    if (std::string_view(e.what()).empty()) std::abort();
  }
  return 0;
}
