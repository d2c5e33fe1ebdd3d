#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace nyx::jsonschema {

// An ECMA-262 pattern (as "pattern" and "patternProperties" use them) compiled
// for RE2, which matches in linear time. What RE2 cannot express (look-around,
// back-references) is refused with a reason, never run by a backtracking engine.
class EcmaRegex {
 public:
  // Throws std::invalid_argument with the reason when the pattern is refused.
  explicit EcmaRegex(std::string_view pattern);
  ~EcmaRegex();
  EcmaRegex(const EcmaRegex&) = delete;
  EcmaRegex& operator=(const EcmaRegex&) = delete;

  // Unanchored search, as ECMA-262 `test` does.
  bool search(std::string_view text) const;
  const std::string& source() const { return source_; }

 private:
  std::string source_;
  std::unique_ptr<re2::RE2> re_;
};

// The RE2 syntax for an ECMA-262 pattern; throws std::invalid_argument for
// constructs without a linear-time equivalent. Exposed for tests.
std::string translate_ecma_regex(std::string_view pattern);

}  // namespace nyx::jsonschema
