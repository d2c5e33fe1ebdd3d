/*
 * Strips one leading plus, which std::from_chars does not accept, and lets it convert the rest.
 */
#include "base/text/parse_decimal.hpp"

#include <charconv>
#include <system_error>

namespace nyx::text {

std::optional<std::uint64_t> parse_decimal_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Stopping early, as at the 'k' of "4k", gives nothing, and so does overflow.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace nyx::text
