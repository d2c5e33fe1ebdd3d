#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "core/hooks/compiled_glob.hpp"
#include "core/hooks/hook_matcher.hpp"

namespace nyx::hooks {

struct HookEvent;

// The path argument a path pattern tests: the call's file_path, else its
// path; null when that is no string.
const std::string* hook_path_argument(const json::Value& args);

// What every hook of one firing is matched against, read from the event
// once: the tool call, its path, that path's normalised form (worked out on
// first need) and the file it reaches. Refers to the event, which must
// outlive it.
class HookMatchSubject {
 public:
  explicit HookMatchSubject(const HookEvent& event);
  HookMatchSubject(const HookMatchSubject&) = delete;
  HookMatchSubject& operator=(const HookMatchSubject&) = delete;

  const HookEvent& event() const { return event_; }
  bool is_tool_call() const { return args_ != nullptr; }
  std::string_view tool() const { return tool_; }
  const json::Value* args() const { return args_; }
  // The call's file_path, else path; null when it has no such string.
  const std::string* path() const { return path_; }
  // The path relative to the workspace root, when it resolves inside it.
  const std::optional<std::string>& normalized_path() const;
  // Whether the path, as written, normalised or as the file it reaches,
  // matches the glob. Hooks of one firing often guard the same pattern: its
  // answer is kept.
  bool path_matches(const CompiledGlob& glob) const;

 private:
  const HookEvent& event_;
  std::string_view tool_;
  const json::Value* args_ = nullptr;
  std::string_view working_directory_;
  const std::string* path_ = nullptr;
  const std::optional<std::string>* reached_ = nullptr;
  mutable bool normalized_done_ = false;
  mutable std::optional<std::string> normalized_;
  struct KnownMatch {
    std::string_view pattern;
    bool matched = false;
  };
  mutable std::array<KnownMatch, 4> known_{};
  mutable std::size_t known_count_ = 0;
};

// A HookMatcher with its patterns compiled once, for matching every firing
// of a registered hook. Cheap to copy.
class CompiledHookMatcher {
 public:
  explicit CompiledHookMatcher(const HookMatcher& matcher);

  bool matches(const HookEvent& event) const;
  bool matches(const HookMatchSubject& subject) const;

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
