#include "core/workspace/grep_regex.hpp"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text/char_properties.hpp"
#include "base/text/hex_digit.hpp"
#include "base/text/re2_class.hpp"
#include "base/text/utf8.hpp"

namespace nyx::workspace {

namespace {

constexpr std::string_view kWordSet = "[[:Alphabetic:][:M:][:Nd:][:Pc:][:Join_Control:]]";
constexpr std::string_view kSpaceSet = "[:White_Space:]";
// The same sets as PCRE2 names them: written out, they would pass its limit
// on the size of a compiled pattern.
constexpr std::string_view kPcreWordItems = "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}";
constexpr std::string_view kPcreSpaceItems = "\\p{White_Space}";

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// RE2's ASCII classes, which PCRE2 makes Unicode under UCP: the POSIX names,
// and "perl_space" for \s.
const Ranges* ascii_ranges(std::string_view name) {
  static const std::map<std::string_view, Ranges> kSets = {
      {"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
      {"alpha", {{'A', 'Z'}, {'a', 'z'}}},
      {"ascii", {{0, 0x7f}}},
      {"blank", {{'\t', '\t'}, {' ', ' '}}},
      {"cntrl", {{0, 0x1f}, {0x7f, 0x7f}}},
      {"digit", {{'0', '9'}}},
      {"graph", {{'!', '~'}}},
      {"lower", {{'a', 'z'}}},
      {"print", {{' ', '~'}}},
      {"punct", {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}},
      {"space", {{'\t', '\r'}, {' ', ' '}}},
      {"perl_space", {{'\t', '\n'}, {'\f', '\r'}, {' ', ' '}}},
      {"upper", {{'A', 'Z'}}},
      {"word", {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}},
      {"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
  };
  const auto it = kSets.find(name);
  return it == kSets.end() ? nullptr : &it->second;
}

// Class items for `ranges` (sorted, disjoint), or for every other code point.
std::string range_items(const Ranges& ranges, bool complement) {
  std::string out;
  const auto add = [&](std::uint32_t lo, std::uint32_t hi) {
    out += fmt::format("\\x{{{:x}}}-\\x{{{:x}}}", lo, hi);
  };
  if (!complement) {
    for (const auto& [lo, hi] : ranges) add(lo, hi);
    return out;
  }
  std::uint32_t next = 0;
  for (const auto& [lo, hi] : ranges) {
    if (lo > next) add(next, lo - 1);
    next = hi + 1;
  }
  add(next, 0x10ffff);
  return out;
}
// Flags RE2 lacks: free spacing, Unicode classes, and CRLF line ends (a line
// never holds "\r\n" here).
constexpr std::string_view kOwnFlags = "xuR";

struct GrepFlags {
  bool verbose = false;
  bool unicode = true;
};

class GrepRegexTranslator {
 public:
  GrepRegexTranslator(std::string_view pattern, bool pcre2) : p_(pattern), pcre2_(pcre2) {}

  // The pattern has a \b or \B of Unicode words.
  bool unicode_boundary() const { return unicode_boundary_; }

  std::string run() {
    out_.reserve(p_.size() + 16);
    while (i_ < p_.size()) {
      if (flags_.verbose && skip_ignored()) continue;
      switch (p_[i_]) {
        case '\\': escape(false); break;
        case '[': bracket(); break;
        case '(': group(); break;
        case '{':
          // PCRE2 from 10.43 on also reads "{,n}" and spaced counts as
          // repetitions, where RE2 sees text.
          out_ += pcre2_ && !counted_repetition() ? "\\{" : "{";
          ++i_;
          break;
        case ')':
          if (!outer_.empty()) {
            flags_ = outer_.back();
            outer_.pop_back();
          }
          out_ += ')';
          ++i_;
          break;
        default: out_ += p_[i_++];
      }
    }
    return std::move(out_);
  }

 private:
  // White space, or a comment up to the line's end: ignored in free-spacing mode.
  bool skip_ignored() {
    if (p_[i_] == '#') {
      while (i_ < p_.size() && p_[i_] != '\n') ++i_;
      return true;
    }
    const text::DecodedChar d = text::decode_char(p_, i_);
    if (!d.valid || !text::is_white_space(d.value)) return false;
    i_ += d.length;
    return true;
  }

  void escape(bool in_class) {
    if (i_ + 1 >= p_.size()) {  // RE2 names the trailing backslash
      out_ += p_[i_++];
      return;
    }
    const char d = p_[i_ + 1];
    switch (d) {
      case 'd':
      case 'D':
      case 'w':
      case 'W':
      case 's':
      case 'S':
        if (flags_.unicode) {
          i_ += 2;
          perl_class(d, in_class);
          return;
        }
        if (pcre2_) {
          i_ += 2;
          const Ranges& set = *ascii_ranges(d == 'd' || d == 'D'   ? "digit"
                                            : d == 'w' || d == 'W' ? "word"
                                                                   : "perl_space");
          const std::string items = range_items(set, d >= 'A' && d <= 'Z');
          out_ += in_class ? items : "[" + items + "]";
          return;
        }
        break;
      case 'b':
      case 'B':
        if (in_class) break;
        i_ += 2;
        if (flags_.unicode) {
          // RE2 knows only ASCII words: there the boundary is left out, which
          // lets through every line that could match, for PCRE2 to decide.
          unicode_boundary_ = true;
          if (pcre2_) {
            boundary(d == 'B', kPcreWordItems);
          } else {
            out_ += "(?:)";
          }
        } else if (pcre2_) {
          boundary(d == 'B', range_items(*ascii_ranges("word"), false));
        } else {
          out_ += '\\';
          out_ += d;
        }
        return;
      case 'Q': {
        // Quoted text is no syntax, for either engine.
        const std::size_t close = p_.find("\\E", i_ + 2);
        const std::size_t end = close == std::string_view::npos ? p_.size() : close + 2;
        out_ += p_.substr(i_, end - i_);
        i_ = end;
        return;
      }
      case 'v':
        if (!pcre2_) break;
        out_ += "\\x{b}";  // a vertical tab, not PCRE2's class of vertical space
        i_ += 2;
        return;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
        if (pcre2_ && octal_escape()) return;
        break;
      case 'u':
      case 'U':
        i_ += 2;
        code_point_escape(d);
        return;
      case 'x':
      case 'p':
      case 'P':
        // Braces whole, so that free spacing leaves their inside alone.
        if (i_ + 2 < p_.size() && p_[i_ + 2] == '{') {
          const std::size_t close = p_.find('}', i_ + 3);
          const std::size_t end = close == std::string_view::npos ? p_.size() : close + 1;
          if (pcre2_ && d != 'x' && close != std::string_view::npos) {
            property(d, p_.substr(i_ + 3, close - i_ - 3));
          } else {
            out_ += p_.substr(i_, end - i_);
          }
          i_ = end;
          return;
        }
        break;
      default: break;
    }
    ++i_;
    const std::size_t length = text::decode_char(p_, i_).length;
    out_ += '\\';
    out_ += p_.substr(i_, length);
    i_ += length;
  }

  void perl_class(char d, bool in_class) {
    const bool complement = d >= 'A' && d <= 'Z';
    if (d == 'd' || d == 'D') {
      out_ += complement ? "\\P{Nd}" : "\\p{Nd}";
      return;
    }
    const bool word = d == 'w' || d == 'W';
    if (pcre2_ && !(in_class && complement)) {
      const std::string_view items = word ? kPcreWordItems : kPcreSpaceItems;
      if (in_class) {
        out_ += items;
      } else {
        out_ += complement ? "[^" : "[";
        out_ += items;
        out_ += ']';
      }
      return;
    }
    const std::string_view set = word ? kWordSet : kSpaceSet;
    if (in_class) {
      out_ += text::re2_class_items(set, complement);
    } else {
      out_ += text::re2_class(set, complement);
    }
  }

  // "\p{name}" for PCRE2, which reads a bare script name as the script's
  // extensions: RE2 means the script itself.
  void property(char d, std::string_view name) {
    const bool negated = name.starts_with('^');
    const std::string_view bare = negated ? name.substr(1) : name;
    // General categories are one or two letters, scripts longer ("Yi" aside).
    const bool category =
        bare == "Any" || (!bare.empty() && bare.size() <= 2 &&
                          std::string_view("CLMNPSZ").find(bare[0]) != std::string_view::npos);
    out_ += fmt::format("\\{}{{{}{}{}}}", d, negated ? "^" : "", category ? "" : "sc:", bare);
  }

  // Whether the "{" at i_ begins a count as RE2 reads one: {n}, {n,} or {n,m}
  // (free spacing drops white space between).
  bool counted_repetition() const {
    std::size_t k = i_ + 1;
    const auto skip = [&] {
      while (flags_.verbose && k < p_.size()) {
        const text::DecodedChar c = text::decode_char(p_, k);
        if (!c.valid || !text::is_white_space(c.value)) return;
        k += c.length;
      }
    };
    const auto digits = [&] {
      skip();
      const std::size_t from = k;
      while (k < p_.size() && p_[k] >= '0' && p_[k] <= '9') ++k;
      skip();
      return k > from;
    };
    if (!digits()) return false;
    if (k < p_.size() && p_[k] == ',') {
      ++k;
      digits();
    }
    return k < p_.size() && p_[k] == '}';
  }

  // \b (or \B when `negated`) between characters of `word_items` and others,
  // whatever the case flag says.
  void boundary(bool negated, std::string_view word_items) {
    const std::string w = fmt::format("[{}]", word_items);
    if (negated) {
      out_ += fmt::format("(?-i:(?<={0})(?={0})|(?<!{0})(?!{0}))", w);
    } else {
      out_ += fmt::format("(?-i:(?<={0})(?!{0})|(?<!{0})(?={0}))", w);
    }
  }

  // RE2's octal escape (\0 and up to two more digits, or two or three digits)
  // as a code point, which PCRE2 could read as a back-reference. False for a
  // lone \1 to \7, which RE2 refuses.
  bool octal_escape() {
    std::size_t end = i_ + 1;
    std::uint32_t value = 0;
    while (end < p_.size() && end < i_ + 4 && p_[end] >= '0' && p_[end] <= '7')
      value = value * 8 + static_cast<std::uint32_t>(p_[end++] - '0');
    if (p_[i_ + 1] != '0' && end == i_ + 2) return false;
    out_ += fmt::format("\\x{{{:x}}}", value);
    i_ = end;
    return true;
  }

  // After "\u" or "\U": four (eight) hex digits, or any number in braces.
  void code_point_escape(char kind) {
    std::size_t from = i_;
    std::size_t to = 0;
    std::size_t next = 0;
    if (i_ < p_.size() && p_[i_] == '{') {
      from = i_ + 1;
      to = p_.find('}', from);
      if (to == std::string_view::npos) throw std::invalid_argument(fmt::format("unclosed \\{}{{", kind));
      next = to + 1;
    } else {
      to = from + (kind == 'u' ? 4 : 8);
      next = to;
    }
    std::uint32_t value = 0;
    bool ok = to <= p_.size() && to > from && to - from <= 8;
    for (std::size_t k = from; ok && k < to; ++k) {
      const int digit = text::hex_value(p_[k]);
      ok = digit >= 0;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    if (!ok) throw std::invalid_argument(fmt::format("invalid \\{} escape: expected hex digits", kind));
    if (!text::is_scalar_value(value))
      throw std::invalid_argument(fmt::format("\\{} escape {:X} is not a Unicode scalar value", kind, value));
    out_ += fmt::format("\\x{{{:x}}}", value);
    i_ = next;
  }

  // A bracketed class, read as RE2 reads it: "]" first is a literal, "[:name:]" a named class.
  void bracket() {
    out_ += p_[i_++];
    const auto skip = [&] {
      while (flags_.verbose && i_ < p_.size() && skip_ignored()) {
      }
    };
    skip();
    if (i_ < p_.size() && p_[i_] == '^') {
      out_ += p_[i_++];
      skip();
    }
    if (i_ < p_.size() && p_[i_] == ']') out_ += p_[i_++];
    while (i_ < p_.size()) {
      if (flags_.verbose && skip_ignored()) continue;
      const char c = p_[i_];
      if (c == ']') {
        out_ += p_[i_++];
        return;
      }
      if (c == '\\') {
        escape(true);
        continue;
      }
      if (c == '[' && p_.substr(i_, 2) == "[:") {
        const std::size_t close = p_.find(":]", i_ + 2);
        if (close != std::string_view::npos) {
          const std::string_view name = p_.substr(i_ + 2, close - i_ - 2);
          const bool negated = name.starts_with('^');
          const Ranges* ascii = pcre2_ ? ascii_ranges(negated ? name.substr(1) : name) : nullptr;
          if (ascii) {
            out_ += range_items(*ascii, negated);
          } else {
            out_ += p_.substr(i_, close + 2 - i_);
          }
          i_ = close + 2;
          continue;
        }
      }
      if (c == '[' && pcre2_) {
        out_ += "\\[";  // never the start of one of PCRE2's collating elements
        ++i_;
        continue;
      }
      out_ += p_[i_++];
    }
  }

  void group() {
    outer_.push_back(flags_);
    if (p_.substr(i_, 2) != "(?") {
      out_ += p_[i_++];
      return;
    }
    if (p_.substr(i_, 3) == "(?<" && p_.substr(i_, 4) != "(?<=" && p_.substr(i_, 4) != "(?<!") {
      out_ += "(?P<";
      i_ += 3;
      return;
    }
    std::size_t end = i_ + 2;
    while (end < p_.size() && std::string_view("imsUuxR-").find(p_[end]) != std::string_view::npos) ++end;
    if (end == i_ + 2 || end >= p_.size() || (p_[end] != ')' && p_[end] != ':')) {
      out_ += "(?";  // RE2 judges the rest
      i_ += 2;
      return;
    }
    GrepFlags next = flags_;
    std::string on;
    std::string off;
    bool negated = false;
    for (std::size_t k = i_ + 2; k < end; ++k) {
      const char f = p_[k];
      if (f == '-') {
        negated = true;
      } else if (f == 'x') {
        next.verbose = !negated;
      } else if (f == 'u') {
        next.unicode = !negated;
      } else if (kOwnFlags.find(f) == std::string_view::npos) {
        (negated ? off : on) += f;
      }
    }
    const bool scoped = p_[end] == ':';
    if (!on.empty() || !off.empty()) {
      out_ += "(?" + on;
      if (!off.empty()) out_ += "-" + off;
      out_ += p_[end];
    } else if (scoped) {
      out_ += "(?:";
    }
    if (!scoped) outer_.pop_back();  // sets flags for the rest of the enclosing group
    flags_ = next;
    i_ = end + 1;
  }

  std::string_view p_;
  bool pcre2_ = false;
  bool unicode_boundary_ = false;
  std::size_t i_ = 0;
  std::string out_;
  GrepFlags flags_;
  std::vector<GrepFlags> outer_;  // the flags each open group restores at its end
};

}  // namespace

GrepRegex translate_grep_regex(std::string_view pattern) {
  GrepRegexTranslator for_re2(pattern, false);
  GrepRegex out{for_re2.run(), std::nullopt};
  if (for_re2.unicode_boundary()) out.pcre2 = GrepRegexTranslator(pattern, true).run();
  return out;
}

}  // namespace nyx::workspace
