/*
 * Compares tokens in rendered form, so that a whole token sequence reads as one line of text. The
 * large table uses lex to pin which tokens come out of an input; the span tests use spans to pin
 * where each token starts and ends. The final tests check the kind names and the rendering itself,
 * on which the other expectations rest: if those fail, look there first.
 */
#include "config-language/lexer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace nyx::qon {
namespace {

// Tokens in their rendered form, space-separated, Eof included.
std::string lex(std::string_view text) {
  std::string out;
  // The lexer is a temporary, which is fine here because the tokens own their text and the loop
  // needs only the returned vector.
  for (const auto& t : Lexer(text).tokenize()) {
    if (!out.empty()) out += ' ';
    out += render_token(t.token);
  }
  return out;
}

// The name becomes the suffix of the generated test, so GoogleTest requires it to be unique and
// made of letters, digits and underscores.
struct LexCase {
  const char* name;
  std::string input;
  std::string expected;
};

// GoogleTest finds this by argument type and prints the short name in place of the raw bytes of
// the struct.
void PrintTo(const LexCase& c, std::ostream* os) { *os << c.name; }

class LexerTokens : public testing::TestWithParam<LexCase> {};

TEST_P(LexerTokens, Tokens) { EXPECT_EQ(lex(GetParam().input), GetParam().expected) << GetParam().input; }

// In "\"abc\ndef\"" the line feed ends the first string, so the last quote opens a new, empty one
// that ends with the text. 9007199254740993 is 2^53 + 1, halfway between two doubles, and rounds
// to the even one, 9007199254740992. 4.9e-324 becomes the smallest subnormal, whose shortest form
// is 5e-324. An exponent without digits makes the whole number 0, yet its characters are consumed:
// "1ex" leaves only "x". The first superscript two stays in "x²" but is dropped before "y".
INSTANTIATE_TEST_SUITE_P(
    Cases, LexerTokens,
    testing::Values(
        LexCase{"empty", "", "Eof"},
        LexCase{"punctuation", "{}[]():,=",
                "LeftBrace RightBrace LeftBracket RightBracket LeftParen RightParen Colon Comma Equal Eof"},
        LexCase{"comments_and_breaks", "# c\n// x\n", "Comment Newline Comment Newline Eof"},
        LexCase{"crlf_is_two_newlines", "\r\n", "Newline Newline Eof"},
        LexCase{"comment_keeps_carriage_return", "# c\r\nx", "Comment Newline Ident(\"x\") Eof"},
        LexCase{"single_slash_comment", "a / b c\nd", "Ident(\"a\") Comment Newline Ident(\"d\") Eof"},
        LexCase{"no_block_comments", "a/*b*/c", "Ident(\"a\") Comment Eof"},
        LexCase{"plus_before_number", "+5", "Number(5.0) Eof"},
        LexCase{"plus_equal", "a += 1", "Ident(\"a\") PlusEqual Number(1.0) Eof"},
        LexCase{"plus_space_equal", "+ =", "Equal Eof"}, LexCase{"lone_plus", "+", "Eof"},
        LexCase{"hyphenated_word", "foo-bar", "Ident(\"foo\") Number(0.0) Ident(\"bar\") Eof"},
        LexCase{"hyphen_digits", "x-12", "Ident(\"x\") Number(-12.0) Eof"},
        LexCase{"two_points", "1.2.3", "Number(1.2) Number(0.3) Eof"},
        LexCase{"points_only", "..", "Number(0.0) Number(0.0) Eof"},
        LexCase{"exponent_without_digits", "1e", "Number(0.0) Eof"},
        LexCase{"exponent_sign_without_digits", "1e+", "Number(0.0) Eof"},
        LexCase{"exponent_then_letter", "1ex", "Number(0.0) Ident(\"x\") Eof"},
        LexCase{"second_exponent_stops", "1e2e3", "Number(100.0) Ident(\"e3\") Eof"},
        LexCase{"point_after_exponent_stops", "1e2.5", "Number(100.0) Number(0.5) Eof"},
        LexCase{"minus_exponent", "-e5", "Number(0.0) Eof"},
        LexCase{"number_forms", "1E5 1e+5 1.e5 .5 -.5 5. 0.1e1 -0",
                "Number(100000.0) Number(100000.0) Number(100000.0) Number(0.5) Number(-0.5) Number(5.0) "
                "Number(1.0) Number(-0.0) Eof"},
        LexCase{"unconvertible", "- . -.", "Number(0.0) Number(0.0) Number(0.0) Eof"},
        LexCase{"overflow_and_underflow", "1e400 -1e400 1e-400 -1e-400 0e99999 1e99999999999999999999",
                "Number(inf) Number(-inf) Number(0.0) Number(-0.0) Number(0.0) Number(inf) Eof"},
        LexCase{"huge_mantissa_overflows", std::string(400, '9'), "Number(inf) Eof"},
        LexCase{"tiny_fraction_underflows", "0." + std::string(400, '0') + "1", "Number(0.0) Eof"},
        LexCase{"correct_rounding", "9007199254740993 2.2250738585072011e-308 0.1",
                "Number(9007199254740992.0) Number(2.225073858507201e-308) Number(0.1) Eof"},
        LexCase{"subnormal", "4.9e-324", "Number(5e-324) Eof"},
        LexCase{"keywords_are_lower_case", "true false null True NULL nullx",
                "True False Null Ident(\"True\") Ident(\"NULL\") Ident(\"nullx\") Eof"},
        LexCase{"identifier_characters", "_a1 é1 日本", "Ident(\"_a1\") Ident(\"é1\") Ident(\"日本\") Eof"},
        LexCase{"non_ascii_digit_continues_only", "x٣ ٣x x² ²y Ⅻ",
                "Ident(\"x٣\") Ident(\"x\") Ident(\"x²\") Ident(\"y\") Ident(\"Ⅻ\") Eof"},
        LexCase{"point_and_hyphen_end_identifier", "a.b", "Ident(\"a\") Number(0.0) Ident(\"b\") Eof"},
        LexCase{"dropped_characters", ";*!$%&|<>?~^@\\`\x01\xc2\xa0", "Eof"},
        LexCase{"double_quoted_escapes", R"("a\nb\tc\rd\"e\\f")", R"(String("a\nb\tc\rd\"e\\f") Eof)"},
        LexCase{"unknown_escape_kept", R"("a\qb")", R"(String("a\\qb") Eof)"},
        LexCase{"single_quote_escape", R"('it\'s')", R"(String("it's") Eof)"},
        LexCase{"single_quoted_other_escapes_kept", R"('a\nb\\c\"')", R"(String("a\\nb\\\\c\\\"") Eof)"},
        LexCase{"quotes_inside_other_quotes", R"("it's" 'say "hi"')",
                R"(String("it's") String("say \"hi\"") Eof)"},
        LexCase{"backslash_line_feed_continues", "\"a\\\nb\"", R"(String("a\\\nb") Eof)"},
        LexCase{"raw_line_feed_ends_string", "\"abc\ndef\"",
                R"(String("abc") Newline Ident("def") String("") Eof)"},
        LexCase{"carriage_return_inside_string", "\"a\rb\"", R"(String("a\rb") Eof)"},
        LexCase{"unclosed_string_at_end", "\"abc", R"(String("abc") Eof)"},
        LexCase{"backslash_at_end_dropped", "\"abc\\", R"(String("abc") Eof)"},
        LexCase{"single_backslash_at_end_dropped", "'abc\\", R"(String("abc") Eof)"},
        LexCase{"ends_in_comment", "# x", "Comment Eof"}, LexCase{"ends_in_number", "1.5", "Number(1.5) Eof"},
        LexCase{"invalid_utf8_in_string", "'\xff'", "String(\"\xEF\xBF\xBD\") Eof"}),
    [](const auto& info) { return std::string(info.param.name); });

// Positions in the expected lists are written as line, column, offset. Lines and columns count
// from 1 and offsets from 0, and the end is the position just after the token.
struct Span {
  std::string token;
  Position start;
  Position end;
  bool operator==(const Span&) const = default;
};

// Prints each position as line:column@offset, so a mismatch shows which of the three counters went
// wrong.
void PrintTo(const Span& s, std::ostream* os) {
  *os << s.token << " " << s.start.line << ":" << s.start.column << "@" << s.start.offset << "-" << s.end.line
      << ":" << s.end.column << "@" << s.end.offset;
}

std::vector<Span> spans(std::string_view text) {
  std::vector<Span> out;
  for (const auto& t : Lexer(text).tokenize()) out.push_back({render_token(t.token), t.start, t.end});
  return out;
}

// Even without any characters there is a token, and its start equals its end.
TEST(LexerSpans, EmptyTextIsOneEofAtTheStart) {
  EXPECT_EQ(spans(""), (std::vector<Span>{{"Eof", {1, 1, 0}, {1, 1, 0}}}));
}

TEST(LexerSpans, OnlyLineFeedStartsALine) {
  EXPECT_EQ(spans("\r\n"), (std::vector<Span>{{"Newline", {1, 1, 0}, {1, 2, 1}},
                                              {"Newline", {1, 2, 1}, {2, 1, 2}},
                                              {"Eof", {2, 1, 2}, {2, 1, 2}}}));
}

// Offsets count characters as well, not bytes: the quoted string is 4 characters long and ends at
// offset 4, although it takes 7 bytes in UTF-8. The tab then takes column 5, so "ab" starts at
// column 6.
TEST(LexerSpans, ColumnsCountScalarValuesAndTabsAsOne) {
  EXPECT_EQ(spans("\"é日\"\tab # ü\nx"), (std::vector<Span>{{"String(\"é日\")", {1, 1, 0}, {1, 5, 4}},
                                                            {"Ident(\"ab\")", {1, 6, 5}, {1, 8, 7}},
                                                            {"Comment", {1, 9, 8}, {1, 12, 11}},
                                                            {"Newline", {1, 12, 11}, {2, 1, 12}},
                                                            {"Ident(\"x\")", {2, 1, 12}, {2, 2, 13}},
                                                            {"Eof", {2, 2, 13}, {2, 2, 13}}}));
}

TEST(LexerSpans, StringBrokenByEscapedLineFeedSpansTwoLines) {
  EXPECT_EQ(spans("'a\\\nb' c"), (std::vector<Span>{{"String(\"a\\\\\\nb\")", {1, 1, 0}, {2, 3, 6}},
                                                    {"Ident(\"c\")", {2, 4, 7}, {2, 5, 8}},
                                                    {"Eof", {2, 5, 8}, {2, 5, 8}}}));
}

// "+" and ";" yield nothing but take columns 1 and 2, so the number starts at column 3, offset 2.
TEST(LexerSpans, DroppedCharactersStillAdvanceThePosition) {
  EXPECT_EQ(spans("+;-1 +="), (std::vector<Span>{{"Number(-1.0)", {1, 3, 2}, {1, 5, 4}},
                                                 {"PlusEqual", {1, 6, 5}, {1, 8, 7}},
                                                 {"Eof", {1, 8, 7}, {1, 8, 7}}}));
}

// Each maximal invalid subsequence is one character: a stray byte, or the valid
// start of a sequence that breaks off.
TEST(LexerSpans, InvalidUtf8CountsOneColumnPerMalformedSequence) {
  // Two stray bytes and the space take columns 1 to 3.
  EXPECT_EQ(spans("\xff\xfe a"),
            (std::vector<Span>{{"Ident(\"a\")", {1, 4, 3}, {1, 5, 4}}, {"Eof", {1, 5, 4}, {1, 5, 4}}}));
  // Two bytes of a broken-off three-byte sequence count as one column, so "a" is at column 2. The
  // literal is split because "a" is a hexadecimal digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_EQ(spans("\xe6\x97"
                  "a"),
            (std::vector<Span>{{"Ident(\"a\")", {1, 2, 1}, {1, 3, 2}}, {"Eof", {1, 3, 2}, {1, 3, 2}}}));
  EXPECT_EQ(spans("\xed\xa0\x80"
                  "a"),  // an encoded surrogate: three bad bytes
            (std::vector<Span>{{"Ident(\"a\")", {1, 4, 3}, {1, 5, 4}}, {"Eof", {1, 5, 4}, {1, 5, 4}}}));
}

TEST(TokenRendering, KindNamesInOrder) {
  // The loop turns each index into a TokenKind, so this list must follow the numeric order of the
  // enumeration; a kind inserted or moved there needs the same change here.
  const std::vector<std::string_view> names = {
      "LeftBrace", "RightBrace", "LeftBracket", "RightBracket", "LeftParen", "RightParen", "Equal",
      "PlusEqual", "Colon",      "Comma",       "Comment",      "Newline",   "Ident",      "String",
      "Number",    "True",       "False",       "Null",         "Eof"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(token_kind_name(static_cast<TokenKind>(i)), names[i]);
  }
}

TEST(TokenRendering, PayloadsAreQuotedOrShortest) {
  const double inf = std::numeric_limits<double>::infinity();
  // Each token is given as kind, text, number. Whole numbers gain ".0" so that they still read as
  // floating point, and negative zero keeps its sign. 1e15 is written out in full but 1e20 uses an
  // exponent. Control characters without a short escape appear as hexadecimal code points in
  // braces, while "é" is left as it is.
  const std::vector<std::pair<Token, std::string>> cases = {
      {{TokenKind::Comma, {}, 0}, "Comma"},
      {{TokenKind::Ident, "a\"b\\c", 0}, R"(Ident("a\"b\\c"))"},
      {{TokenKind::String, "t\tn\nr\r\x01\x7f", 0}, R"(String("t\tn\nr\r\u{1}\u{7f}"))"},
      {{TokenKind::String, "é", 0}, R"(String("é"))"},
      {{TokenKind::Number, {}, 1}, "Number(1.0)"},
      {{TokenKind::Number, {}, -0.0}, "Number(-0.0)"},
      {{TokenKind::Number, {}, 0.1}, "Number(0.1)"},
      {{TokenKind::Number, {}, 123456.789}, "Number(123456.789)"},
      {{TokenKind::Number, {}, 1e15}, "Number(1000000000000000.0)"},
      {{TokenKind::Number, {}, 1e20}, "Number(1.0e20)"},
      {{TokenKind::Number, {}, 1.5e300}, "Number(1.5e300)"},
      {{TokenKind::Number, {}, 1e-7}, "Number(1e-7)"},
      {{TokenKind::Number, {}, -inf}, "Number(-inf)"},
  };
  for (const auto& [token, expected] : cases) EXPECT_EQ(render_token(token), expected);
}

}  // namespace
}  // namespace nyx::qon
