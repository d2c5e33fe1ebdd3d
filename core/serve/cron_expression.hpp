#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/time/timestamp.hpp"

namespace nyx::serve {

// A parsed cron expression of the schedules' dialect: "@yearly", "@monthly",
// "@weekly", "@daily", "@hourly", or six or seven fields (seconds, minutes,
// hours, day of month, month, day of week 1-7 with 1 = Sunday, optional year
// 1970-2100). Day of month and day of week must both match. Immutable.
class CronExpression {
 public:
  // Nothing for any text outside the dialect (the caller's message is
  // "Invalid cron expression." for every refusal).
  static std::optional<CronExpression> parse(std::string_view text);

  // The earliest whole second strictly after `after` (UTC) that every field
  // allows; nothing when there is none up to the last year of the dialect.
  std::optional<time::Timestamp> next_after(time::Timestamp after) const;

 private:
  std::uint64_t seconds_ = 0;  // bit n: second n
  std::uint64_t minutes_ = 0;
  std::uint32_t hours_ = 0;
  std::uint32_t days_ = 0;     // bits 1-31
  std::uint16_t months_ = 0;   // bits 1-12
  std::uint8_t weekdays_ = 0;  // bits 1-7, 1 = Sunday
  std::bitset<131> years_;     // bit n: 1970 + n
  bool possible_ = false;      // some allowed day exists in some allowed month
};

}  // namespace nyx::serve
