#include "jsonschema/ecma_regex.hpp"

#include <re2/re2.h>

#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

namespace nyx::jsonschema {

namespace {

// ECMA-262 white space and line terminators (what \s matches there).
constexpr std::string_view kSpaceRanges =
    "\\t\\n\\x{b}\\f\\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{"
    "feff}";
// "." matches anything but a line terminator.
constexpr std::string_view kDot = "[^\\n\\r\\x{2028}\\x{2029}]";

struct PropertyName {
  std::string_view ecma;
  std::string_view re2;
};

// General category names and aliases that ECMA-262 accepts in \p{...}, mapped
// to RE2's short names. Script names (Greek, Latin, ...) pass through as RE2
// knows them by the same long names.
constexpr PropertyName kCategories[] = {
    {"L", "L"},
    {"Letter", "L"},
    {"Lu", "Lu"},
    {"Uppercase_Letter", "Lu"},
    {"Ll", "Ll"},
    {"Lowercase_Letter", "Ll"},
    {"Lt", "Lt"},
    {"Titlecase_Letter", "Lt"},
    {"Lm", "Lm"},
    {"Modifier_Letter", "Lm"},
    {"Lo", "Lo"},
    {"Other_Letter", "Lo"},
    {"M", "M"},
    {"Mark", "M"},
    {"Combining_Mark", "M"},
    {"Mn", "Mn"},
    {"Nonspacing_Mark", "Mn"},
    {"Mc", "Mc"},
    {"Spacing_Mark", "Mc"},
    {"Me", "Me"},
    {"Enclosing_Mark", "Me"},
    {"N", "N"},
    {"Number", "N"},
    {"Nd", "Nd"},
    {"Decimal_Number", "Nd"},
    {"digit", "Nd"},
    {"Nl", "Nl"},
    {"Letter_Number", "Nl"},
    {"No", "No"},
    {"Other_Number", "No"},
    {"P", "P"},
    {"Punctuation", "P"},
    {"punct", "P"},
    {"Pc", "Pc"},
    {"Connector_Punctuation", "Pc"},
    {"Pd", "Pd"},
    {"Dash_Punctuation", "Pd"},
    {"Ps", "Ps"},
    {"Open_Punctuation", "Ps"},
    {"Pe", "Pe"},
    {"Close_Punctuation", "Pe"},
    {"Pi", "Pi"},
    {"Initial_Punctuation", "Pi"},
    {"Pf", "Pf"},
    {"Final_Punctuation", "Pf"},
    {"Po", "Po"},
    {"Other_Punctuation", "Po"},
    {"S", "S"},
    {"Symbol", "S"},
    {"Sm", "Sm"},
    {"Math_Symbol", "Sm"},
    {"Sc", "Sc"},
    {"Currency_Symbol", "Sc"},
    {"Sk", "Sk"},
    {"Modifier_Symbol", "Sk"},
    {"So", "So"},
    {"Other_Symbol", "So"},
    {"Z", "Z"},
    {"Separator", "Z"},
    {"Zs", "Zs"},
    {"Space_Separator", "Zs"},
    {"Zl", "Zl"},
    {"Line_Separator", "Zl"},
    {"Zp", "Zp"},
    {"Paragraph_Separator", "Zp"},
    {"C", "C"},
    {"Other", "C"},
    {"Cc", "Cc"},
    {"Control", "Cc"},
    {"Cf", "Cf"},
    {"Format", "Cf"},
    {"Co", "Co"},
    {"Private_Use", "Co"},
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool read_hex(std::string_view p, std::size_t at, std::size_t count, unsigned& out) {
  if (at + count > p.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < count; ++k) {
    int d = hex_digit(p[at + k]);
    if (d < 0) return false;
    out = out * 16 + static_cast<unsigned>(d);
  }
  return true;
}

std::string code_point(unsigned cp) { return fmt::format("\\x{{{:x}}}", cp); }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string property_class(std::string_view body, bool negated) {
  std::string_view name = body;
  std::size_t eq = body.find('=');
  if (eq != std::string_view::npos) {
    std::string_view key = body.substr(0, eq);
    name = body.substr(eq + 1);
    if (key != "General_Category" && key != "gc" && key != "Script" && key != "sc" &&
        key != "Script_Extensions" && key != "scx")
      throw std::invalid_argument(fmt::format("unsupported Unicode property \"{}\"", body));
  }
  std::string mapped(name);
  for (const auto& c : kCategories) {
    if (c.ecma == name) {
      mapped = std::string(c.re2);
      break;
    }
  }
  if (name == "Any") return negated ? "[^\\x{0}-\\x{10ffff}]" : "[\\x{0}-\\x{10ffff}]";
  return fmt::format("\\{}{{{}}}", negated ? 'P' : 'p', mapped);
}

}  // namespace

std::string translate_ecma_regex(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) throw std::invalid_argument("the pattern ends with a lone backslash");
      char d = p[++i];
      switch (d) {
        case 'd':
        case 'D':
        case 'w':
        case 'W':
        case 't':
        case 'n':
        case 'r':
        case 'f':
        case 'v':
          out += '\\';
          out += d;
          break;
        case 'b':
        case 'B':
          if (in_class) {
            if (d == 'B') throw std::invalid_argument("\\B is not allowed in a character class");
            out += "\\x{8}";
          } else {
            out += '\\';
            out += d;
          }
          break;
        case 's':
          if (in_class) {
            out += kSpaceRanges;
          } else {
            out += '[';
            out += kSpaceRanges;
            out += ']';
          }
          break;
        case 'S':
          if (in_class) {
            out += "\\S";  // approximation: RE2's own \S inside a class
          } else {
            out += "[^";
            out += kSpaceRanges;
            out += ']';
          }
          break;
        case 'c':
          if (i + 1 < p.size() && is_ascii_letter(p[i + 1])) {
            out += code_point(static_cast<unsigned>(p[++i]) % 32);
          } else {
            out += "\\\\c";
          }
          break;
        case 'x': {
          unsigned v = 0;
          if (read_hex(p, i + 1, 2, v)) {
            out += code_point(v);
            i += 2;
          } else {
            out += 'x';
          }
          break;
        }
        case 'u': {
          unsigned v = 0;
          if (i + 1 < p.size() && p[i + 1] == '{') {
            std::size_t close = p.find('}', i + 2);
            if (close == std::string_view::npos || close == i + 2 || close - (i + 2) > 6 ||
                !read_hex(p, i + 2, close - (i + 2), v) || v > 0x10ffff)
              throw std::invalid_argument("malformed \\u{...} escape");
            out += code_point(v);
            i = close;
          } else if (read_hex(p, i + 1, 4, v)) {
            i += 4;
            unsigned low = 0;
            if (v >= 0xd800 && v <= 0xdbff && p.substr(i + 1, 2) == "\\u" && read_hex(p, i + 3, 4, low) &&
                low >= 0xdc00 && low <= 0xdfff) {
              v = 0x10000 + ((v - 0xd800) << 10) + (low - 0xdc00);
              i += 6;
            }
            if (v >= 0xd800 && v <= 0xdfff) throw std::invalid_argument("lone surrogate in \\u escape");
            out += code_point(v);
          } else {
            out += 'u';
          }
          break;
        }
        case 'p':
        case 'P': {
          if (i + 1 >= p.size() || p[i + 1] != '{') throw std::invalid_argument("malformed \\p escape");
          std::size_t close = p.find('}', i + 2);
          if (close == std::string_view::npos) throw std::invalid_argument("malformed \\p escape");
          out += property_class(p.substr(i + 2, close - (i + 2)), d == 'P');
          i = close;
          break;
        }
        case '0':
          if (i + 1 < p.size() && p[i + 1] >= '0' && p[i + 1] <= '9')
            throw std::invalid_argument("octal escapes are not supported");
          out += "\\x{0}";
          break;
        case 'k': throw std::invalid_argument("back-references are not supported");
        default:
          if (d >= '1' && d <= '9') throw std::invalid_argument("back-references are not supported");
          if (is_ascii_letter(d)) {
            out += d;  // identity escape of a letter means the letter
          } else if (std::ispunct(static_cast<unsigned char>(d))) {
            out += '\\';
            out += d;
          } else {
            out += d;  // first byte of a UTF-8 sequence; the rest follows as literals
          }
      }
      continue;
    }
    if (in_class) {
      if (c == ']') {
        in_class = false;
      } else if (c == '[') {
        out += '\\';  // a literal "[" (RE2 would read "[:" as a POSIX class)
      }
      out += c;
      continue;
    }
    switch (c) {
      case '[':
        if (p.substr(i, 3) == "[^]") {
          out += "[\\x{0}-\\x{10ffff}]";
          i += 2;
        } else if (p.substr(i, 2) == "[]") {
          out += "[^\\x{0}-\\x{10ffff}]";
          i += 1;
        } else {
          in_class = true;
          out += '[';
          if (i + 1 < p.size() && p[i + 1] == '^') {
            out += '^';
            ++i;
          }
        }
        break;
      case '.': out += kDot; break;
      case '(':
        if (p.substr(i, 3) == "(?=" || p.substr(i, 3) == "(?!" || p.substr(i, 4) == "(?<=" ||
            p.substr(i, 4) == "(?<!")
          throw std::invalid_argument("look-around assertions are not supported");
        if (p.substr(i, 3) == "(?<") {
          out += "(?P<";
          i += 2;
        } else {
          out += c;
        }
        break;
      default: out += c;
    }
  }
  if (in_class) throw std::invalid_argument("unterminated character class");
  return out;
}

EcmaRegex::EcmaRegex(std::string_view pattern) : source_(pattern) {
  std::string translated = translate_ecma_regex(pattern);
  RE2::Options options;
  options.set_log_errors(false);
  options.set_never_capture(true);
  options.set_encoding(RE2::Options::EncodingUTF8);
  re_ = std::make_unique<RE2>(translated, options);
  if (!re_->ok()) throw std::invalid_argument(re_->error());
}

EcmaRegex::~EcmaRegex() = default;

bool EcmaRegex::search(std::string_view text) const {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

}  // namespace nyx::jsonschema
