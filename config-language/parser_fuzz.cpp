// libFuzzer target: any bytes must lex into a well-formed token list and parse
// into a tree or a ParseError, never a crash, a hang or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config-language/lexer.hpp"
#include "config-language/parser.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool before_or_same(const nyx::qon::Position& a, const nyx::qon::Position& b) {
  return a.offset < b.offset || (a.offset == b.offset && a.line == b.line && a.column == b.column);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto tokens = nyx::qon::Lexer(text).tokenize();
  check(!tokens.empty() && tokens.back().token.kind == nyx::qon::TokenKind::Eof);
  nyx::qon::Position last;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto& t = tokens[i];
    check(i + 1 == tokens.size() || t.token.kind != nyx::qon::TokenKind::Eof);
    check(before_or_same(last, t.start) && before_or_same(t.start, t.end));
    check(t.end.offset <= size && t.start.line >= 1 && t.start.column >= 1);
    last = t.end;
  }

  try {
    (void)nyx::qon::parse_qon(text);
  } catch (const nyx::qon::ParseError& e) {
    check(e.line() >= 1 && e.line() <= last.line && e.column() >= 1);
  }
  return 0;
}
