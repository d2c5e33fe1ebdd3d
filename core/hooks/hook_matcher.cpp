/*
 * Both calls build a temporary compiled form and use it once, so one-off matches follow the same
 * rules as the compiled classes.
 */
#include "core/hooks/hook_matcher.hpp"

#include "core/hooks/compiled_glob.hpp"
#include "core/hooks/compiled_hook_matcher.hpp"

namespace nyx::hooks {

bool HookMatcher::glob_match(std::string_view pattern, std::string_view text) {
  return CompiledGlob(pattern).matches(text);
}

bool HookMatcher::matches(const HookEvent& event) const { return CompiledHookMatcher(*this).matches(event); }

}  // namespace nyx::hooks
