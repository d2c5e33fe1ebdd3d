/*
 * Turns an ECMA-262 pattern, read with the rules of the u flag, into RE2 syntax and searches text
 * with the result. The constructor runs the translation, a single left-to-right pass that copies,
 * rewrites or refuses each construct and keeps track of whether it is inside a character class,
 * and then compiles the output. Unicode property escapes take a side path: the name is looked up
 * exactly, then written with RE2's own property names where possible, otherwise as ranges computed
 * from an ICU set. Refusals by the translator and compile errors from RE2 both surface as
 * std::invalid_argument.
 */
#include "jsonschema/ecma_regex.hpp"

#include <re2/re2.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/text/hex_digit.hpp"
#include "base/text/re2_class.hpp"
#include "jsonschema/script_extensions.hpp"

namespace nyx::jsonschema {

namespace {

// ECMA-262 white space and line terminators (what \s matches there), and
// their complement written out as ranges: RE2's own \s and \S are ASCII-only.
constexpr std::string_view kSpaceRanges =
    "\\t\\n\\x{b}\\f\\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{"
    "feff}";
// Must stay the exact complement of kSpaceRanges: a code point added there has to be cut out here.
// For example, the gap between \x{8} and \x{e} is \t, \n, \x{b}, \f and \r. It is written as plain
// ranges so that \S can also be placed among other items inside a class.
constexpr std::string_view kNonSpaceRanges =
    "\\x{0}-\\x{8}\\x{e}-\\x{1f}\\x{21}-\\x{9f}\\x{a1}-\\x{167f}\\x{1681}-\\x{1fff}\\x{200b}-\\x{2027}\\x{"
    "202a}-"
    "\\x{202e}\\x{2030}-\\x{205e}\\x{2060}-\\x{2fff}\\x{3001}-\\x{fefe}\\x{ff00}-\\x{10ffff}";
// "." matches anything but a line terminator.
constexpr std::string_view kDot = "[^\\n\\r\\x{2028}\\x{2029}]";
// Every code point: "[...]" around it matches any character, newlines included, and "[^...]"
// matches nothing.
constexpr std::string_view kAnyRange = "\\x{0}-\\x{10ffff}";

struct PropertyName {
  std::string_view ecma;
  std::string_view re2;
};

// ECMA-262's binary properties by long name and short alias (one name where
// there is none); ICU knows each by its long name.
struct BinaryProperty {
  std::string_view name;
  std::string_view alias;
};

constexpr BinaryProperty kBinaryProperties[] = {
    {"ASCII", "ASCII"},
    {"ASCII_Hex_Digit", "AHex"},
    {"Alphabetic", "Alpha"},
    {"Any", "Any"},
    {"Assigned", "Assigned"},
    {"Bidi_Control", "Bidi_C"},
    {"Bidi_Mirrored", "Bidi_M"},
    {"Case_Ignorable", "CI"},
    {"Cased", "Cased"},
    {"Changes_When_Casefolded", "CWCF"},
    {"Changes_When_Casemapped", "CWCM"},
    {"Changes_When_Lowercased", "CWL"},
    {"Changes_When_NFKC_Casefolded", "CWKCF"},
    {"Changes_When_Titlecased", "CWT"},
    {"Changes_When_Uppercased", "CWU"},
    {"Dash", "Dash"},
    {"Default_Ignorable_Code_Point", "DI"},
    {"Deprecated", "Dep"},
    {"Diacritic", "Dia"},
    {"Emoji", "Emoji"},
    {"Emoji_Component", "EComp"},
    {"Emoji_Modifier", "EMod"},
    {"Emoji_Modifier_Base", "EBase"},
    {"Emoji_Presentation", "EPres"},
    {"Extended_Pictographic", "ExtPict"},
    {"Extender", "Ext"},
    {"Grapheme_Base", "Gr_Base"},
    {"Grapheme_Extend", "Gr_Ext"},
    {"Hex_Digit", "Hex"},
    {"IDS_Binary_Operator", "IDSB"},
    {"IDS_Trinary_Operator", "IDST"},
    {"ID_Continue", "IDC"},
    {"ID_Start", "IDS"},
    {"Ideographic", "Ideo"},
    {"Join_Control", "Join_C"},
    {"Logical_Order_Exception", "LOE"},
    {"Lowercase", "Lower"},
    {"Math", "Math"},
    {"Noncharacter_Code_Point", "NChar"},
    {"Pattern_Syntax", "Pat_Syn"},
    {"Pattern_White_Space", "Pat_WS"},
    {"Quotation_Mark", "QMark"},
    {"Radical", "Radical"},
    {"Regional_Indicator", "RI"},
    {"Sentence_Terminal", "STerm"},
    {"Soft_Dotted", "SD"},
    {"Terminal_Punctuation", "Term"},
    {"Unified_Ideograph", "UIdeo"},
    {"Uppercase", "Upper"},
    {"Variation_Selector", "VS"},
    {"White_Space", "space"},
    {"XID_Continue", "XIDC"},
    {"XID_Start", "XIDS"},
};

// General category names and aliases that ECMA-262 accepts in \p{...}, mapped
// to RE2's short names. "C"/"Other", "Cn"/"Unassigned" and "LC"/"Cased_Letter"
// are built in property_set: RE2's C leaves out unassigned code points.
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
    {"Cc", "Cc"},
    {"Control", "Cc"},
    {"Cf", "Cf"},
    {"Format", "Cf"},
    {"Co", "Co"},
    {"Private_Use", "Co"},
    {"Cs", "Cs"},
    {"Surrogate", "Cs"},
};

// Reads exactly `count` hex digits from offset `at`, so "1f" gives 1 * 16 + 15 = 31. Returns false
// when too few characters remain or one is not a hex digit; `out` may then hold a partial value.
// Callers ask for at most six digits, which fit in `out`.
bool read_hex(std::string_view p, std::size_t at, std::size_t count, unsigned& out) {
  if (at + count > p.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < count; ++k) {
    int d = text::hex_value(p[at + k]);
    if (d < 0) return false;
    out = out * 16 + static_cast<unsigned>(d);
  }
  return true;
}

// Writes U+0041 as \x{41}; the doubled braces are fmt's escape for literal ones. The hex form
// keeps a code point such as "*" or "]" from being read as syntax, inside a class or outside.
std::string code_point(unsigned cp) { return fmt::format("\\x{{{:x}}}", cp); }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The code points of a \p{...} escape: the items of an RE2 class (or their
// complement) where RE2 names the set itself, and always the same set as an
// ICU set pattern.
struct PropertySet {
  std::string items;  // empty when RE2 has no name for the set
  // Applies to `items` only; `icu` already names the final set. For "C", `items` lists the six
  // other major classes and this is true, while `icu` is simply [:gc=C:].
  bool complement = false;
  std::string icu;
};

std::optional<std::string_view> general_category(std::string_view name) {
  for (const auto& c : kCategories) {
    if (c.ecma == name) return c.re2;
  }
  return std::nullopt;
}

std::optional<PropertySet> category_set(std::string_view name) {
  // Every code point has exactly one general category, so "Other" is what the
  // six other major classes leave, and "Unassigned" what all named ones leave.
  constexpr std::string_view kAssignedMajor = "\\p{L}\\p{M}\\p{N}\\p{P}\\p{S}\\p{Z}";
  // Built before the name is checked, but returned only from a branch that has recognised the
  // name.
  std::string icu = fmt::format("[:gc={}:]", name);
  if (name == "C" || name == "Other") return PropertySet{std::string(kAssignedMajor), true, std::move(icu)};
  if (name == "Cn" || name == "Unassigned")
    return PropertySet{fmt::format("{}\\p{{Cc}}\\p{{Cf}}\\p{{Co}}\\p{{Cs}}", kAssignedMajor), true,
                       std::move(icu)};
  if (name == "LC" || name == "Cased_Letter")
    return PropertySet{"\\p{Lu}\\p{Ll}\\p{Lt}", false, std::move(icu)};
  if (auto short_name = general_category(name))
    return PropertySet{fmt::format("\\p{{{}}}", *short_name), false, std::move(icu)};
  return std::nullopt;
}

// Accepts either spelling, case-sensitively, and returns the long one: "AHex" and
// "ASCII_Hex_Digit" both give "ASCII_Hex_Digit".
std::optional<std::string_view> binary_property(std::string_view name) {
  for (const auto& p : kBinaryProperties) {
    if (p.name == name || p.alias == name) return p.name;
  }
  return std::nullopt;
}

// The long name of a script given by one of its exact aliases ("Greek",
// "Grek"); ICU matches loosely, ECMA-262 does not.
std::optional<std::string> script_long_name(std::string_view name) {
  // ICU's C functions need a null-terminated string, which a string_view does not promise.
  std::string key(name);
  int value = u_getPropertyValueEnum(UCHAR_SCRIPT, key.c_str());
  if (value == UCHAR_INVALID_CODE) return std::nullopt;
  bool exact = false;
  // The lookup above ignores case and separators, so "greek" finds a value too. Comparing the key
  // with the short name, the long name and up to four further aliases keeps only exact spellings.
  // ICU returns null for a choice the script does not have.
  for (int choice = U_SHORT_PROPERTY_NAME; choice <= U_LONG_PROPERTY_NAME + 4; ++choice) {
    const char* alias = u_getPropertyValueName(UCHAR_SCRIPT, value, static_cast<UPropertyNameChoice>(choice));
    if (alias != nullptr && key == alias) exact = true;
  }
  // The long name is what RE2 expects, so sc=Grek ends up as \p{Greek}.
  const char* long_name = u_getPropertyValueName(UCHAR_SCRIPT, value, U_LONG_PROPERTY_NAME);
  if (!exact || long_name == nullptr) return std::nullopt;
  return std::string(long_name);
}

// With "=", the key selects the kind of property, and an unknown key or value falls through to the
// throw. Without it, the name is tried as a general category and then as a binary property. A bare
// script name is still an error, but gets a message that shows the right spelling.
PropertySet property_set(std::string_view body) {
  std::size_t eq = body.find('=');
  if (eq != std::string_view::npos) {
    std::string_view key = body.substr(0, eq);
    std::string_view value = body.substr(eq + 1);
    if (key == "General_Category" || key == "gc") {
      if (auto set = category_set(value)) return *set;
    } else if (key == "Script" || key == "sc") {
      if (auto name = script_long_name(value))
        return PropertySet{fmt::format("\\p{{{}}}", *name), false, fmt::format("[:sc={}:]", *name)};
    } else if (key == "Script_Extensions" || key == "scx") {
      // `items` stays empty here, which sends property_class to the ICU set.
      if (auto name = script_long_name(value)) return PropertySet{{}, false, script_extensions_set(*name)};
    }
    throw std::invalid_argument(fmt::format("unknown Unicode property \"{}\"", body));
  }
  if (auto set = category_set(body)) return *set;
  if (auto name = binary_property(body)) return PropertySet{{}, false, fmt::format("[:{}:]", *name)};
  if (script_long_name(body))
    throw std::invalid_argument(
        fmt::format("\\p{{{0}}}: a script must be named as \\p{{Script={0}}} or \\p{{sc={0}}}", body));
  throw std::invalid_argument(fmt::format("unknown Unicode property \"{}\"", body));
}

// A \p{...} or \P{...} escape, inside or outside a character class.
std::string property_class(std::string_view body, bool negated, bool in_class) {
  PropertySet set = property_set(body);
  // Two negations cancel out: \P{C} has both flags set, so it becomes the plain list
  // [\p{L}\p{M}\p{N}\p{P}\p{S}\p{Z}].
  const bool complement = set.complement != negated;
  if (!set.items.empty()) {
    if (!in_class) return fmt::format("[{}{}]", complement ? "^" : "", set.items);
    if (!complement) return set.items;
    // RE2 has no nested classes: only a single property can be negated in place.
    if (set.items.starts_with("\\p{") && set.items.find('\\', 1) == std::string::npos)
      return "\\P" + set.items.substr(2);
  }
  // Reached when RE2 has no name for the set, or when a list of several properties must be
  // complemented inside a class, as in [\p{C}]. It passes `negated` rather than `complement`,
  // because `icu` already includes the set's own complement.
  return in_class ? text::re2_class_items(set.icu, negated) : text::re2_class(set.icu, negated);
}

// Whether `p` at `i` (a "{") starts a quantifier {n}, {n,} or {n,m}; sets
// `close` to the offset of its "}".
bool is_quantifier(std::string_view p, std::size_t i, std::size_t& close) {
  // At least one digit must come before the comma, so "{,5}" is no quantifier. For "a{2,5}" with i
  // = 1, `close` becomes 5. `close` is left untouched when the result is false.
  std::size_t j = i + 1;
  auto digits = [&] {
    std::size_t from = j;
    while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
    return j > from;
  };
  if (!digits()) return false;
  if (j < p.size() && p[j] == ',') {
    ++j;
    // The result is ignored because the upper bound may be missing, as in "{2,}".
    digits();
  }
  if (j >= p.size() || p[j] != '}') return false;
  close = j;
  return true;
}

// Characters that "\" may escape to stand for themselves with the u flag.
bool is_syntax_character(char c) {
  return std::string_view("^$\\.*+?()[]{}|/").find(c) != std::string_view::npos;
}

// Follows the atoms of a character class so that a range with a class escape
// at either end ("[\\d-z]") is refused, as ECMA-262 does with the u flag; RE2
// would read the "-" as a literal.
class ClassRanges {
 public:
  // Must run at each opening "[", or the last atom of the previous class would carry over.
  void start() { previous_ = Atom::none, dash_ = false; }
  // Takes the next class member; `is_set` marks an escape that stands for a set. In "[\d-z]", \d
  // is stored as a set, the "-" becomes pending, and "z" then triggers the throw. A completed
  // range leaves no previous atom, so the second "-" in "[a-z-9]" is a literal.
  void atom(bool is_set) {
    if (dash_) {
      if (is_set || previous_ == Atom::set)
        throw std::invalid_argument("a character class range cannot start or end with \\d, \\w, \\s or \\p");
      previous_ = Atom::none;
      dash_ = false;
    } else {
      previous_ = is_set ? Atom::set : Atom::single;
    }
  }
  // A "-" followed by `next`: a range operator after an atom, unless it ends the class.
  void dash(char next) {
    // A "-" that arrives while another is pending is the range's right end, as in "[+--]", so it
    // goes to atom() as a single character.
    if (previous_ != Atom::none && !dash_ && next != ']') {
      dash_ = true;
    } else {
      atom(false);
    }
  }

 private:
  enum class Atom : std::uint8_t { none, single, set };
  Atom previous_ = Atom::none;
  bool dash_ = false;
};

}  // namespace

// Between iterations `i` rests on the last character consumed, since the loop adds one; each
// branch that reads ahead must keep to this. Input is handled byte by byte, and UTF-8 sequences
// outside escapes are copied unchanged.
std::string translate_ecma_regex(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  // Offset in `out` just after "[" or "[^". If `out` has not grown past it by the closing "]", the
  // class has no items.
  std::size_t class_items_at = 0;
  ClassRanges ranges;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) throw std::invalid_argument("the pattern ends with a lone backslash");
      char d = p[++i];
      if (in_class) ranges.atom(std::string_view("dDwWsSpP").find(d) != std::string_view::npos);
      switch (d) {
        // RE2 reads these as ECMA-262 does, with \d and \w limited to ASCII, so they are copied as
        // they are.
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
          // Inside a class \b means backspace, U+0008; outside it is the word boundary, which RE2
          // shares.
          if (in_class) {
            if (d == 'B') throw std::invalid_argument("\\B is not allowed in a character class");
            out += "\\x{8}";
          } else {
            out += '\\';
            out += d;
          }
          break;
        case 's':
        case 'S': {
          std::string_view ranges = d == 's' ? kSpaceRanges : kNonSpaceRanges;
          // Inside a class the ranges go in bare, because RE2 cannot nest one bracketed class in
          // another.
          if (in_class) {
            out += ranges;
          } else {
            out += '[';
            out += ranges;
            out += ']';
          }
          break;
        }
        case 'c':
          if (i + 1 >= p.size() || !is_ascii_letter(p[i + 1]))
            throw std::invalid_argument("\\c must be followed by an ASCII letter");
          // The remainder is the control code for either case: "J" is 74 and "j" is 106, and both
          // give 10, the line feed.
          out += code_point(static_cast<unsigned>(p[++i]) % 32);
          break;
        case 'x': {
          unsigned v = 0;
          if (!read_hex(p, i + 1, 2, v))
            throw std::invalid_argument("\\x must be followed by two hex digits");
          out += code_point(v);
          i += 2;
          break;
        }
        case 'u': {
          unsigned v = 0;
          if (i + 1 < p.size() && p[i + 1] == '{') {
            std::size_t close = p.find('}', i + 2);
            // The checks run left to right: a closing brace must exist, then one to six characters
            // must lie between the braces, and only then are they read as hex. The length limit
            // keeps the value within 24 bits before it is compared with 10ffff.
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
              // Skips the six characters of the second escape.
              i += 6;
            }
            // A joined pair is at least 0x10000, so only an unpaired half, high or low, is caught
            // here.
            if (v >= 0xd800 && v <= 0xdfff) throw std::invalid_argument("lone surrogate in \\u escape");
            out += code_point(v);
          } else {
            throw std::invalid_argument("malformed \\u escape");
          }
          break;
        }
        case 'p':
        case 'P': {
          // The braces are required, so RE2's short form \pL is refused.
          if (i + 1 >= p.size() || p[i + 1] != '{') throw std::invalid_argument("malformed \\p escape");
          std::size_t close = p.find('}', i + 2);
          if (close == std::string_view::npos) throw std::invalid_argument("malformed \\p escape");
          out += property_class(p.substr(i + 2, close - (i + 2)), d == 'P', in_class);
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
          // Other characters are refused rather than passed on, because RE2 gives some of them
          // meanings of its own, such as \A, \z and \Q. An escaped "-" is accepted only inside a
          // class.
          if (is_syntax_character(d) || (in_class && d == '-')) {
            out += '\\';
            out += d;
          } else {
            throw std::invalid_argument(fmt::format("invalid escape \"\\{}\"", d));
          }
      }
      continue;
    }
    if (in_class) {
      if (c == ']') {
        in_class = false;
        // Only empty sets were written: RE2 would read "[]" as a literal "]".
        if (out.size() == class_items_at) {
          // Nothing follows the class opening, so the last character written is either "[" or the
          // "^" of a negated class. The opening is cut off and replaced: an empty class becomes
          // one that matches nothing, and a negated empty class becomes one that matches anything.
          const bool negated_class = out.back() == '^';
          out.resize(out.rfind('['));
          out += negated_class ? "[" : "[^";
          out += kAnyRange;
          out += ']';
          continue;
        }
      } else if (c == '-') {
        // At the end of the pattern "]" is passed as the next character, so the "-" counts as a
        // literal and the missing bracket is reported after the loop.
        ranges.dash(i + 1 < p.size() ? p[i + 1] : ']');
      } else if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) {  // not inside a UTF-8 sequence
        // Counting only lead bytes makes a multi-byte character one atom, so it can be the end of
        // a range.
        ranges.atom(false);
      }
      if (c == '[') out += '\\';  // a literal "[" (RE2 would read "[:" as a POSIX class)
      out += c;
      continue;
    }
    switch (c) {
      case '[':
        // In ECMA-262 "[^]" matches any character and "[]" matches none, while RE2 would take the
        // "]" as the first member of the class. Both are therefore handled before a class is
        // opened.
        if (p.substr(i, 3) == "[^]") {
          out += fmt::format("[{}]", kAnyRange);
          i += 2;
        } else if (p.substr(i, 2) == "[]") {
          out += fmt::format("[^{}]", kAnyRange);
          i += 1;
        } else {
          in_class = true;
          ranges.start();
          out += '[';
          // The "^" is consumed here so that the loop does not count it as a class member.
          if (i + 1 < p.size() && p[i + 1] == '^') {
            out += '^';
            ++i;
          }
          class_items_at = out.size();
        }
        break;
      case '.': out += kDot; break;
      case '(':
        // Must come before the named-group test below, since "(?<=" and "(?<!" also start with
        // "(?<".
        if (p.substr(i, 3) == "(?=" || p.substr(i, 3) == "(?!" || p.substr(i, 4) == "(?<=" ||
            p.substr(i, 4) == "(?<!")
          throw std::invalid_argument("look-around assertions are not supported");
        if (p.substr(i, 3) == "(?<") {
          // Only the opening is rewritten to RE2's spelling; the group's name and ">" are then
          // copied by the default case.
          out += "(?P<";
          i += 2;
        } else if (p.substr(i, 3) == "(?:" || p.substr(i, 2) != "(?") {
          // For "(?:" just the "(" is written here, and "?:" follows through the default case.
          out += c;
        } else {
          // RE2's flags and "(?P<" are not ECMA-262 syntax.
          throw std::invalid_argument(
              "invalid group: \"(?\" must be followed by \":\", \"=\", \"!\" or \"<\"");
        }
        break;
      case '{': {
        std::size_t close = 0;
        if (!is_quantifier(p, i, close))
          throw std::invalid_argument("lone \"{\" (write \\{ for the character)");
        // Copies the whole quantifier at once, so that its "}" never reaches the case that refuses
        // a lone one.
        out += p.substr(i, close + 1 - i);
        i = close;
        break;
      }
      case '}': throw std::invalid_argument("lone \"}\" (write \\} for the character)");
      case ']': throw std::invalid_argument("lone \"]\" (write \\] for the character)");
      // Takes in anchors, "|", ")", and the operators "*", "+" and "?". Their balance and
      // placement are not checked here; RE2 reports such errors when it compiles the result.
      default: out += c;
    }
  }
  if (in_class) throw std::invalid_argument("unterminated character class");
  return out;
}

EcmaRegex::EcmaRegex(std::string_view pattern) : source_(pattern) {
  std::string translated = translate_ecma_regex(pattern);
  RE2::Options options;
  // A bad pattern is reported through the exception below, so RE2 should not log it as well.
  options.set_log_errors(false);
  // search() needs only a yes or no, so groups, named ones included, need not record what they
  // matched.
  options.set_never_capture(true);
  options.set_encoding(RE2::Options::EncodingUTF8);
  re_ = std::make_unique<RE2>(translated, options);
  // Catches what the translation lets through, such as an unbalanced "(" or a repeat count above
  // RE2's limit. The message refers to the translated pattern, not to `source_`.
  if (!re_->ok()) throw std::invalid_argument(re_->error());
}

// Destroying `re_` needs the complete RE2 type, which is available here through re2/re2.h.
EcmaRegex::~EcmaRegex() = default;

// Looks for a match anywhere in the text, so "b" is found in "abc"; a pattern must use ^ and $
// itself to cover the whole string.
bool EcmaRegex::search(std::string_view text) const {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

}  // namespace nyx::jsonschema
