#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace nyx::hooks {

// A hook glob turned into its matcher once, so that firing a hook matches
// without compiling anything (rules: HookMatcher::glob_match). Cheap to copy.
class CompiledGlob {
 public:
  explicit CompiledGlob(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  // A glob made only of literal characters and stars, run as a bit-parallel
  // automaton over ASCII texts: a path is matched in a few operations a byte
  // instead of a regular expression search. Bit i: the first i tokens match.
  struct StarAutomaton {
    std::array<std::uint64_t, 128> literal{};  // per byte: literal tokens it passes
    std::uint64_t any = 0;                     // tokens that take any byte and stay
    std::uint64_t segment = 0;                 // tokens that take any byte but "/" and stay
    std::uint64_t skip_one = 0;                // tokens that may match nothing
    std::uint64_t skip_two = 0;                // "(any dirs)/" groups that may match nothing
    std::uint64_t accept = 0;
    std::uint64_t closure(std::uint64_t states) const;
    bool matches(std::string_view text) const;
  };
  // The pattern is read once into tokens, which both the expression and the
  // automaton are built from.
  struct Token;
  static std::vector<Token> tokens(std::string_view pattern);
  static std::string regex(const std::vector<Token>& tokens);
  static std::shared_ptr<const StarAutomaton> star_automaton(const std::vector<Token>& tokens);

  enum class Kind { Everything, Suffix, Regex, Literal };
  std::string pattern_;
  Kind kind_ = Kind::Literal;
  std::string text_;                            // the suffix, or the pattern compared as text
  std::shared_ptr<const re2::RE2> re_;          // Regex only
  std::shared_ptr<const StarAutomaton> stars_;  // Regex, when the pattern allows it
};

}  // namespace nyx::hooks
