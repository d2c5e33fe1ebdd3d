#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/hooks/compiled_glob.hpp"
#include "core/hooks/hook_matcher.hpp"

namespace nyx::hooks {

// A HookMatcher with its patterns compiled once, for matching every firing
// of a registered hook. Cheap to copy.
class CompiledHookMatcher {
 public:
  explicit CompiledHookMatcher(const HookMatcher& matcher);

  bool matches(const HookEvent& event) const;

 private:
  // A regular expression, or the text to look for when it does not compile.
  struct CommandPattern {
    std::shared_ptr<const re2::RE2> re;
    std::string text;
  };

  std::optional<std::string> tool_;
  std::optional<CompiledGlob> path_;
  std::optional<CommandPattern> command_;
  std::optional<std::string> session_id_;
  std::optional<CompiledGlob> skill_;
};

}  // namespace nyx::hooks
