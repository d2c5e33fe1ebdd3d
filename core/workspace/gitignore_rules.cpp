/*
 * Turns ignore-file text into an ordered list of rules and looks paths up in it. add_lines()
 * appends to rules_ and match() walks it from the end, so a later line, or a later call, overrides
 * an earlier one.
 */
#include "core/workspace/gitignore_rules.hpp"

#include <string>

#include "base/error.hpp"
#include "core/workspace/path_wildcard.hpp"

namespace nyx::workspace {

void GitignoreRules::add_lines(std::string_view text) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // Trailing blanks go, unless the last one is escaped.
    while (line.ends_with(' ') && !(line.size() >= 2 && line[line.size() - 2] == '\\')) line.remove_suffix(1);
    bool negated = false;
    if (line.front() == '!') {
      negated = true;
      line.remove_prefix(1);
    }
    if (line.empty()) continue;
    bool dir_only = false;
    if (line.ends_with('/') && !line.ends_with("\\/")) {
      dir_only = true;
      line.remove_suffix(1);
    }
    // Decided after the trailing slash has gone but before the leading one does: "build/" is
    // tested against the name alone, "/build" against the path.
    const bool name_only = line.find('/') == std::string_view::npos;
    if (!name_only && line.starts_with('/')) line.remove_prefix(1);
    // A lone "/" has nothing left by now and makes no rule.
    if (line.empty()) continue;
    try {
      rules_.push_back({compile_path_wildcard(line, false), negated, dir_only, name_only});
    } catch (const Error&) {
      // git ignores what it cannot read as a pattern
    }
  }
}

GitignoreRules::Verdict GitignoreRules::match(std::string_view path, std::string_view name,
                                              bool is_dir) const {
  // After "*.log" and "!keep.log", the name keep.log meets the negated rule first and gives Keep;
  // None means that no rule applied.
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    if (it->matcher.matches(it->name_only ? name : path))
      return it->negated ? Verdict::Keep : Verdict::Ignore;
  }
  return Verdict::None;
}

}  // namespace nyx::workspace
