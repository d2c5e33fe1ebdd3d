/*
 * Parses cron expressions of six or seven fields, seconds first, and finds the next time one
 * fires. parse expands a shorthand, splits the text and turns each field into a set of bits;
 * next_after walks those sets from year down to second, jumping to the next allowed value and
 * starting again from the year whenever it has to carry. No time zone is applied. The year limits
 * bound the search, so an expression that never matches ends with no result.
 */
#include "core/serve/cron_expression.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <span>
#include <vector>

#include "base/text/ascii_case.hpp"
#include "base/text/trim.hpp"
#include "base/text/words.hpp"

namespace nyx::serve {
namespace {

// years_ is indexed by year minus this value: 1970 is bit 0 and 2100 is bit 130, so it needs room
// for 131 bits if the limits stay as they are.
constexpr std::int64_t kCronFirstYear = 1970;
constexpr std::int64_t kCronLastYear = 2100;

struct CronName {
  std::string_view text;
  unsigned value;
};

// Counting starts at 1 for Sunday, so "mon" equals "2" and "0" is out of range. cron_weekday must
// use the same numbering.
constexpr CronName kWeekdayNames[] = {{"sun", 1},    {"mon", 2},     {"tue", 3},       {"wed", 4},
                                      {"thu", 5},    {"fri", 6},     {"sat", 7},       {"sunday", 1},
                                      {"monday", 2}, {"tuesday", 3}, {"wednesday", 4}, {"thursday", 5},
                                      {"friday", 6}, {"saturday", 7}};
// "may" appears once because its short and full forms are the same.
constexpr CronName kMonthNames[] = {
    {"jan", 1},     {"feb", 2},       {"mar", 3},      {"apr", 4},       {"may", 5},      {"jun", 6},
    {"jul", 7},     {"aug", 8},       {"sep", 9},      {"oct", 10},      {"nov", 11},     {"dec", 12},
    {"january", 1}, {"february", 2},  {"march", 3},    {"april", 4},     {"june", 6},     {"july", 7},
    {"august", 8},  {"september", 9}, {"october", 10}, {"november", 11}, {"december", 12}};

// Both limits are inclusive; a field without names accepts numbers only.
struct CronFieldRule {
  unsigned min;
  unsigned max;
  std::span<const CronName> names;
};

constexpr CronFieldRule kCronSeconds{0, 59, {}};
constexpr CronFieldRule kCronMinutes{0, 59, {}};
constexpr CronFieldRule kCronHours{0, 23, {}};
constexpr CronFieldRule kCronDays{1, 31, {}};
constexpr CronFieldRule kCronMonths{1, 12, kMonthNames};
constexpr CronFieldRule kCronWeekdays{1, 7, kWeekdayNames};
constexpr CronFieldRule kCronYears{kCronFirstYear, kCronLastYear, {}};

std::optional<unsigned> parse_cron_number(std::string_view s) {
  // Nine digits at most, so the largest input, 999999999, fits a 32-bit unsigned.
  if (s.empty() || s.size() > 9) return std::nullopt;
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed: "5x" is refused, while "05" reads as 5.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Names are tried only when the text is no number, and ignore case. The range check comes last and
// covers both.
std::optional<unsigned> parse_cron_value(std::string_view s, const CronFieldRule& rule) {
  std::optional<unsigned> v = parse_cron_number(s);
  if (!v) {
    for (const CronName& n : rule.names) {
      if (text::equals_ignoring_ascii_case(s, n.text)) v = n.value;
    }
  }
  if (!v || *v < rule.min || *v > rule.max) return std::nullopt;
  return v;
}

// Bit (value - rule.min) for every allowed value; nothing for a refused field.
std::optional<std::vector<bool>> parse_cron_field(std::string_view field, const CronFieldRule& rule) {
  std::vector<bool> allowed(rule.max - rule.min + 1, false);
  std::size_t pos = 0;
  // One turn per comma-separated element, each adding to the same set. An empty element, as in
  // "1,,2" or "1,", parses as no value and refuses the whole field.
  while (true) {
    const std::size_t comma = field.find(',', pos);
    const std::string_view element =
        field.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    std::string_view base = element;
    unsigned step = 1;
    bool stepped = false;
    if (const std::size_t slash = element.find('/'); slash != std::string_view::npos) {
      auto n = parse_cron_number(element.substr(slash + 1));
      // A step of 0 would keep the filling loop below from ever advancing.
      if (!n || *n == 0) return std::nullopt;
      step = *n;
      stepped = true;
      base = element.substr(0, slash);
    }
    unsigned first = 0;
    unsigned last = 0;
    if (base == "*" || base == "?") {
      first = rule.min;
      last = rule.max;
    } else if (const std::size_t dash = base.find('-'); dash != std::string_view::npos) {
      auto a = parse_cron_value(base.substr(0, dash), rule);
      auto b = parse_cron_value(base.substr(dash + 1), rule);
      // Ranges do not wrap around: "fri-mon" is 6 to 2 and is refused.
      if (!a || !b || *a > *b) return std::nullopt;
      first = *a;
      last = *b;
    } else {
      auto a = parse_cron_value(base, rule);
      if (!a) return std::nullopt;
      first = *a;
      // A single value with a step runs to the end of the range: "5/20" in the minutes gives 5, 25
      // and 45, while plain "5" gives only 5.
      last = stepped ? rule.max : *a;
    }
    for (unsigned v = first; v <= last; v += step) allowed[v - rule.min] = true;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return allowed;
}

// Here bit v stands for the value v itself, not its offset, so January is bit 1 and bit 0 stays
// unused. Bits must be wider than rule.max, which means 64 bits for seconds and minutes. On a
// refused field `out` is left as it was.
template <class Bits>
bool parse_cron_bits(std::string_view field, const CronFieldRule& rule, Bits& out) {
  auto allowed = parse_cron_field(field, rule);
  if (!allowed) return false;
  out = 0;
  for (unsigned v = rule.min; v <= rule.max; ++v) {
    if ((*allowed)[v - rule.min]) out |= Bits(1) << v;
  }
  return true;
}

// Matches the whole text, case included. An unknown "@" word is returned as it is and then fails
// the field count in parse.
std::string_view expand_cron_shorthand(std::string_view text) {
  constexpr std::pair<std::string_view, std::string_view> kShorthands[] = {{"@yearly", "0 0 0 1 1 *"},
                                                                           {"@monthly", "0 0 0 1 * *"},
                                                                           {"@weekly", "0 0 0 * * 1"},
                                                                           {"@daily", "0 0 0 * * *"},
                                                                           {"@hourly", "0 0 * * * *"}};
  for (const auto& [name, fields] : kShorthands) {
    if (text == name) return fields;
  }
  return text;
}

// The lowest allowed value >= from, or nothing.
std::optional<unsigned> next_allowed_value(std::uint64_t bits, unsigned from) {
  // Shifting a 64-bit value by 64 or more is undefined. Below that, the mask drops the values
  // under `from`: with 0, 15, 30 and 45 allowed and from 16, the lowest bit left is 30.
  if (from >= 64) return std::nullopt;
  const std::uint64_t rest = bits & (~std::uint64_t(0) << from);
  if (rest == 0) return std::nullopt;
  return static_cast<unsigned>(std::countr_zero(rest));
}

// 1 = Sunday; 1970-01-01 was a Thursday.
unsigned cron_weekday(std::int64_t year, unsigned month, unsigned day) {
  // Midnight is a whole number of days, so the division is exact. Day 0 gives 4 % 7 + 1 = 5,
  // Thursday; adding 7 before the second remainder keeps days before 1970 from going negative.
  const std::int64_t days = time::from_civil({year, month, day, 0, 0, 0, 0}).seconds / 86400;
  return static_cast<unsigned>(((days + 4) % 7 + 7) % 7) + 1;
}

}  // namespace

std::optional<CronExpression> CronExpression::parse(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  const std::vector<std::string_view> fields = text::split_white_space(expand_cron_shorthand(trimmed));
  // The common five-field form without seconds is refused.
  if (fields.size() != 6 && fields.size() != 7) return std::nullopt;
  CronExpression c;
  if (!parse_cron_bits(fields[0], kCronSeconds, c.seconds_) ||
      !parse_cron_bits(fields[1], kCronMinutes, c.minutes_) ||
      !parse_cron_bits(fields[2], kCronHours, c.hours_) || !parse_cron_bits(fields[3], kCronDays, c.days_) ||
      !parse_cron_bits(fields[4], kCronMonths, c.months_) ||
      !parse_cron_bits(fields[5], kCronWeekdays, c.weekdays_)) {
    return std::nullopt;
  }
  if (fields.size() == 7) {
    auto years = parse_cron_field(fields[6], kCronYears);
    if (!years) return std::nullopt;
    for (std::size_t i = 0; i < years->size(); ++i) c.years_[i] = (*years)[i];
  } else {
    // Without a seventh field every year is allowed.
    c.years_.set();
  }
  // A day of month that no allowed month has (31 February) never fires.
  constexpr unsigned kLongest[] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // One allowed month with one fitting day is enough. February counts as 29 days, so 29 February
  // is accepted and waits for a leap year.
  for (unsigned m = 1; m <= 12 && !c.possible_; ++m) {
    if ((c.months_ >> m & 1) == 0) continue;
    // Bits 0 to the month's length: for 30 days that is (1 << 31) - 1. A 31-day month would need a
    // shift by 32, undefined on a 32-bit value, hence the full mask.
    const std::uint32_t fitting =
        kLongest[m] == 31 ? ~std::uint32_t(0) : (std::uint32_t(1) << (kLongest[m] + 1)) - 1;
    c.possible_ = (c.days_ & fitting) != 0;
  }
  return c;
}

std::optional<time::Timestamp> CronExpression::next_after(time::Timestamp after) const {
  if (!possible_) return std::nullopt;
  // Nothing fires before the dialect's first year.
  time::CivilTime c = time::to_civil({std::max<std::int64_t>(after.seconds, -1) + 1, 0});

  // This helper and the three after it move c to the start of a later unit with everything smaller
  // reset, and carry upwards: month 13 becomes January of the next year.
  const auto start_of_month = [&](std::int64_t year, unsigned month) {
    if (month > 12) {
      ++year;
      month = 1;
    }
    c = {year, month, 1, 0, 0, 0, 0};
  };
  const auto next_day = [&] {
    if (c.day + 1 > time::days_in_month(c.year, c.month)) {
      start_of_month(c.year, c.month + 1);
    } else {
      c = {c.year, c.month, c.day + 1, 0, 0, 0, 0};
    }
  };
  const auto next_hour = [&] {
    if (c.hour == 23) {
      next_day();
    } else {
      c = {c.year, c.month, c.day, c.hour + 1, 0, 0, 0};
    }
  };
  const auto next_minute = [&] {
    if (c.minute == 59) {
      next_hour();
    } else {
      c = {c.year, c.month, c.day, c.hour, c.minute + 1, 0, 0};
    }
  };

  // Every continue goes back to the year check because a carry may have changed any larger unit. c
  // only moves forward, so the loop ends with a match or past the last year.
  while (true) {
    // Must precede the lookup below, which would otherwise index beyond the last year's bit.
    if (c.year > kCronLastYear) return std::nullopt;
    if (!years_[static_cast<std::size_t>(c.year - kCronFirstYear)]) {
      std::int64_t y = c.year + 1;
      while (y <= kCronLastYear && !years_[static_cast<std::size_t>(y - kCronFirstYear)]) ++y;
      if (y > kCronLastYear) return std::nullopt;
      c = {y, 1, 1, 0, 0, 0, 0};
      continue;
    }
    if ((months_ >> c.month & 1) == 0) {
      auto m = next_allowed_value(months_, c.month);
      if (!m) {
        start_of_month(c.year + 1, 1);
      } else {
        start_of_month(c.year, *m);
      }
      continue;
    }
    const unsigned month_days = time::days_in_month(c.year, c.month);
    if ((days_ >> c.day & 1) == 0) {
      auto d = next_allowed_value(days_, c.day);
      // With only day 31 allowed, April yields 31 > 30, so the search goes on from 1 May.
      if (!d || *d > month_days) {
        start_of_month(c.year, c.month + 1);
      } else {
        c = {c.year, c.month, *d, 0, 0, 0, 0};
      }
      continue;
    }
    // Day of month and weekday must both match: "0 0 0 13 * 6" fires only on a Friday the 13th.
    if ((weekdays_ >> cron_weekday(c.year, c.month, c.day) & 1) == 0) {
      next_day();
      continue;
    }
    // For "0 30 9 * * *" asked after 10:00:00, the search starts at 10:00:01, finds no hour from
    // 10 on, moves to midnight of the next day and then settles on 09:30:00.
    auto h = next_allowed_value(hours_, c.hour);
    if (!h) {
      next_day();
      continue;
    }
    // A later hour restarts its minutes and seconds: keeping 45 when going from 10:45 to 12 would
    // skip 12:00 to 12:44. An unchanged hour keeps them, so no time already passed is returned.
    if (*h != c.hour) c = {c.year, c.month, c.day, *h, 0, 0, 0};
    auto m = next_allowed_value(minutes_, c.minute);
    if (!m) {
      next_hour();
      continue;
    }
    if (*m != c.minute) c = {c.year, c.month, c.day, c.hour, *m, 0, 0};
    auto s = next_allowed_value(seconds_, c.second);
    if (!s) {
      next_minute();
      continue;
    }
    c.second = *s;
    return time::from_civil(c);
  }
}

}  // namespace nyx::serve
