#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nyx::hooks {

struct HookEvent;

// Narrows the events of a hook's kind. Every criterion given must hold; a
// criterion that names kinds (all but the session) fails for other kinds.
struct HookMatcher {
  std::optional<std::string> tool;             // exact tool name of a tool event
  std::optional<std::string> path_pattern;     // glob on a tool call's file_path, else path
  std::optional<std::string> command_pattern;  // regex (or substring) on a bash call's command
  std::optional<std::string> session_id;       // exact session id
  std::optional<std::string> skill;            // glob on a skill event's skill name

  // Compiles the patterns on each call; CompiledHookMatcher keeps them.
  bool matches(const HookEvent& event) const;

  // Backslashes in `text` count as "/". A pattern of stars only matches
  // everything; "*rest" with no "/" matches texts ending in "rest" literally;
  // otherwise "*" is one segment's run, "**" anything, "**/" any leading
  // directories, "." literal and every other character keeps its regular
  // expression meaning ("a?" makes the a optional). A pattern that does not
  // compile matches only its own text.
  static bool glob_match(std::string_view pattern, std::string_view text);

  friend bool operator==(const HookMatcher&, const HookMatcher&) = default;
};

}  // namespace nyx::hooks
