/*
 * Builds temporary names and parses them back, so both directions must keep to one format. Parsing
 * works from the right because a target may hold dots itself: "index.json.17.4242.3.tmp" loses
 * ".tmp", then 3, 4242 and 17, which leaves "index.json".
 */
#include "base/fs/temp_file_name.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <ctime>
#include <limits>

namespace nyx::fs {

namespace {

constexpr std::size_t kNameMax = 255;

std::atomic<std::uint64_t> temp_counter{0};

// Takes the decimal number after the last '.' of `rest`, leaving what is before it.
std::optional<std::uint64_t> take_number(std::string_view& rest) {
  const auto dot = rest.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view digits = rest.substr(dot + 1);
  // An empty part, as in "a.1..3.tmp", is no number; `rest` is left as it was on every failure.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits alone can still overflow 64 bits, which from_chars reports in `ec`.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  rest = rest.substr(0, dot);
  return value;
}

}  // namespace

std::string temp_file_name(std::string_view target, std::uint64_t ns, pid_t pid, std::uint64_t n) {
  const std::string suffix = fmt::format(".{}.{}.{}.tmp", ns, pid, n);
  // A target whose name is near the limit still gets a temporary.
  if (target.size() + suffix.size() > kNameMax) target = target.substr(0, kNameMax - suffix.size());
  return std::string(target) + suffix;
}

std::string temp_name_for(std::string_view target) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const auto ns =
      static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
  // fetch_add hands each caller a different number, so threads that read the same clock value
  // still get different names.
  return temp_file_name(target, ns, ::getpid(), temp_counter.fetch_add(1));
}

std::optional<TempFileOrigin> temp_file_origin(std::string_view name) {
  constexpr std::string_view kTmp = ".tmp";
  if (!name.ends_with(kTmp)) return std::nullopt;
  std::string_view rest = name.substr(0, name.size() - kTmp.size());
  if (!take_number(rest)) return std::nullopt;
  const auto pid = take_number(rest);
  // Pid 0 would make kill probe the caller's own process group, and a value above the pid_t range
  // would change in the cast below.
  if (!pid || *pid == 0 || *pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) {
    return std::nullopt;
  }
  if (!take_number(rest) || rest.empty()) return std::nullopt;
  // The target is a view into `name`, so the caller must keep that string alive while using it.
  return TempFileOrigin{rest, static_cast<pid_t>(*pid)};
}

}  // namespace nyx::fs
