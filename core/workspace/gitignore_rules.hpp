#pragma once

#include <string_view>
#include <vector>

#include "core/workspace/wildcard_matcher.hpp"

namespace nyx::workspace {

// The patterns of one ignore file (".gitignore", ".ignore", an exclude
// file), with git's rules: "#" starts a comment, trailing blanks go unless
// escaped, "!" re-includes, a trailing "/" matches directories only, a "/"
// elsewhere anchors the pattern to the file's directory (else it matches a
// name at any depth), "**" crosses directories, "\" escapes. The last
// matching line decides. Lines that do not compile are skipped.
class GitignoreRules {
 public:
  enum class Verdict { None, Ignore, Keep };

  void add_lines(std::string_view text);
  bool empty() const { return rules_.empty(); }

  // `path`: relative to the file's directory; `name`: its last component.
  Verdict match(std::string_view path, std::string_view name, bool is_dir) const;

 private:
  struct Rule {
    WildcardMatcher matcher;
    bool negated;
    bool dir_only;
    bool name_only;
  };
  std::vector<Rule> rules_;
};

}  // namespace nyx::workspace
