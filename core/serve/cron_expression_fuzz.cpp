// libFuzzer target for the cron parser: any text is refused or parses to a
// schedule whose next fire time is a whole second strictly later than the
// start, found again from one second before it; the search always ends.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/serve/cron_expression.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto cron = nyx::serve::CronExpression::parse(text);
  if (!cron) return 0;
  for (const std::int64_t start : {INT64_C(0), INT64_C(1772618850), INT64_C(4102444799)}) {
    const auto next = cron->next_after({start, 500000000});
    if (!next) continue;
    if (next->seconds <= start || next->nanos != 0) std::abort();
    const auto again = cron->next_after({next->seconds - 1, 0});
    if (!again || *again != *next) std::abort();
  }
  return 0;
}
