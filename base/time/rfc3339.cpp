/*
 * Converts between Timestamp and RFC 3339 text. Reading moves a cursor over the text from left to
 * right; each step removes what it accepts or throws a private failure, which the public function
 * turns into an Error that quotes the input and nests the reason. The fields read become a
 * Timestamp through from_civil, with the offset taken off afterwards. Writing starts from to_civil
 * and appends the parts in order, choosing the fraction's length last.
 */
#include "base/time/rfc3339.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "base/debug/quote.hpp"
#include "base/error.hpp"

namespace nyx::time {

namespace {

enum class Fault { OutOfRange, Invalid, TooShort, TooLong };

// These texts become the innermost message of the Error, and the tests compare them word for word.
const char* reason(Fault f) {
  switch (f) {
    case Fault::OutOfRange: return "input is out of range";
    case Fault::Invalid: return "input contains invalid characters";
    case Fault::TooShort: return "premature end of input";
    case Fault::TooLong: return "trailing input";
  }
  return "invalid input";
}

// Carries just the kind of fault; parse_rfc3339 catches it where the whole input is at hand for
// the message.
struct ParseFailure {
  Fault fault;
};

// A cursor over the input that fails the way the fields are checked: a field
// out of its range is reported as soon as it is read, before later syntax.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool empty() const { return s_.empty(); }

  // Exactly `n` ASCII digits.
  std::int64_t digits(std::size_t n) {
    // Length comes before content: with two digits wanted, a remaining "x" is a premature end, not
    // an invalid character.
    if (s_.size() < n) throw ParseFailure{Fault::TooShort};
    std::int64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = s_[i];
      if (c < '0' || c > '9') throw ParseFailure{Fault::Invalid};
      v = v * 10 + (c - '0');
    }
    s_.remove_prefix(n);
    return v;
  }

  std::int64_t field(std::size_t n, std::int64_t lo, std::int64_t hi) {
    const std::int64_t v = digits(n);
    if (v < lo || v > hi) throw ParseFailure{Fault::OutOfRange};
    return v;
  }

  void expect(char c) { expect_any(std::string_view(&c, 1)); }

  void expect_any(std::string_view choices) {
    if (s_.empty()) throw ParseFailure{Fault::TooShort};
    if (choices.find(s_.front()) == std::string_view::npos) throw ParseFailure{Fault::Invalid};
    s_.remove_prefix(1);
  }

  // Leaves the text untouched when the prefix is absent, so callers can try alternatives in turn.
  bool consume(std::string_view prefix) {
    if (!s_.starts_with(prefix)) return false;
    s_.remove_prefix(prefix.size());
    return true;
  }

  // One to nine digits scaled to nanoseconds; digits past the ninth are dropped.
  std::uint32_t fraction() {
    if (s_.empty()) throw ParseFailure{Fault::TooShort};
    std::uint32_t v = 0;
    std::size_t n = 0;
    while (n < s_.size() && s_[n] >= '0' && s_[n] <= '9') {
      // Later digits are counted but not added, which keeps v below 1e9 and within 32 bits.
      if (n < 9) v = v * 10 + static_cast<std::uint32_t>(s_[n] - '0');
      ++n;
    }
    if (n == 0) throw ParseFailure{Fault::Invalid};
    // Pads to nine digits: ".25" gives v = 25 and n = 2, and seven factors of ten make
    // 250'000'000.
    for (std::size_t i = n; i < 9; ++i) v *= 10;
    s_.remove_prefix(n);
    return v;
  }

  // "Z", "z" or a sign with HH:MM; seconds east of UTC.
  std::int64_t offset() {
    if (consume("Z") || consume("z")) return 0;
    bool negative = false;
    if (consume("+")) {
    } else if (consume("-") || consume("\u2212")) {
      negative = true;
    } else {
      throw ParseFailure{s_.empty() ? Fault::TooShort : Fault::Invalid};
    }
    const std::int64_t hours = digits(2);
    expect(':');
    if (s_.size() < 2) throw ParseFailure{Fault::TooShort};
    // digits would accept 60 to 99, so those minutes are refused here; "+01:x0" passes this line
    // and fails in digits as invalid.
    if (s_[0] >= '6' && s_[0] <= '9' && s_[1] >= '0' && s_[1] <= '9') throw ParseFailure{Fault::OutOfRange};
    const std::int64_t minutes = digits(2);
    // The hour is judged after the minutes are read, so "+24:x0" reports invalid characters, not a
    // range fault.
    if (hours > 23) throw ParseFailure{Fault::OutOfRange};
    const std::int64_t secs = hours * 3600 + minutes * 60;
    return negative ? -secs : secs;
  }

 private:
  std::string_view s_;
};

Timestamp parse(std::string_view text) {
  Scanner in(text);
  CivilTime c;
  c.year = in.field(4, 0, 9999);
  in.expect('-');
  c.month = static_cast<unsigned>(in.field(2, 1, 12));
  in.expect('-');
  c.day = static_cast<unsigned>(in.field(2, 1, 31));
  in.expect_any("Tt ");
  c.hour = static_cast<unsigned>(in.field(2, 0, 23));
  in.expect(':');
  c.minute = static_cast<unsigned>(in.field(2, 0, 59));
  in.expect(':');
  const auto second = static_cast<unsigned>(in.field(2, 0, 60));
  if (in.consume(".")) c.nanos = in.fraction();
  const std::int64_t offset = in.offset();
  if (!in.empty()) throw ParseFailure{Fault::TooLong};
  // Needs year and month together, and runs after all syntax checks. It also keeps from_civil's
  // rule that the day exists in its month.
  if (c.day > days_in_month(c.year, c.month)) throw ParseFailure{Fault::OutOfRange};

  // A leap second is folded into the next second, the only place a count of
  // seconds since the epoch has for it.
  const bool leap = second == 60;
  // from_civil needs a second below 60, so 59 goes in and one second is added afterwards:
  // 2016-12-31T23:59:60Z becomes 2017-01-01T00:00:00Z.
  c.second = leap ? 59 : second;
  Timestamp t = from_civil(c);
  // The offset is how far the written time is ahead of UTC, hence the minus: 14:00:05+02:00 is
  // 12:00:05 UTC.
  t.seconds += (leap ? 1 : 0) - offset;
  return t;
}

void write_year(std::string& out, std::int64_t year) {
  if (year >= 0 && year <= 9999) {
    fmt::format_to(std::back_inserter(out), "{:04}", year);
  } else {
    // The width of five includes the sign, so -1 gives "-0001".
    fmt::format_to(std::back_inserter(out), "{:+05}", year);
  }
}

}  // namespace

std::string format_rfc3339(Timestamp t, UtcSuffix suffix, SecondsFormat format) {
  const CivilTime c = to_civil(t);
  std::string out;
  out.reserve(40);
  write_year(out, c.year);
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}T{:02}:{:02}:{:02}", c.month, c.day, c.hour, c.minute,
                 c.second);
  // Goes from coarse to fine, so the first match is the shortest exact form: 250'000 ns is not a
  // whole number of milliseconds but is 250 microseconds.
  if (format == SecondsFormat::AutoSi) {
    if (c.nanos == 0) {
      format = SecondsFormat::Secs;
    } else if (c.nanos % 1'000'000 == 0) {
      format = SecondsFormat::Millis;
    } else if (c.nanos % 1'000 == 0) {
      format = SecondsFormat::Micros;
    } else {
      format = SecondsFormat::Nanos;
    }
  }
  // The divisions truncate, so 999'999'999 ns prints as .999 and never carries into the seconds
  // already written.
  switch (format) {
    case SecondsFormat::Millis: fmt::format_to(std::back_inserter(out), ".{:03}", c.nanos / 1'000'000); break;
    case SecondsFormat::Micros: fmt::format_to(std::back_inserter(out), ".{:06}", c.nanos / 1'000); break;
    case SecondsFormat::Nanos: fmt::format_to(std::back_inserter(out), ".{:09}", c.nanos); break;
    case SecondsFormat::Secs:
    case SecondsFormat::AutoSi: break;
  }
  out += suffix == UtcSuffix::Z ? "Z" : "+00:00";
  return out;
}

Timestamp parse_rfc3339(std::string_view text) {
  try {
    return parse(text);
  } catch (const ParseFailure& f) {
    throw Error(fmt::format("invalid RFC 3339 date-time {}", debug::quote(text)), Error(reason(f.fault)));
  }
}

}  // namespace nyx::time
