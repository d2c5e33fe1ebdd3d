#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nyx::skills {

// What sort of skill a file describes; "instruction" unless it says otherwise.
enum class SkillKind : std::uint8_t { Instruction, Persona, Tool };

// "Instruction", "Persona", "Tool".
std::string_view kind_name(SkillKind kind);
// "instruction", "persona", "tool", as written in front matter.
std::string_view kind_word(SkillKind kind);

// One entry of an allowed-tools list: a tool name (or "*") and the argument
// pattern written between the parentheses ("*" for any argument).
struct ToolPermission {
  std::string tool;
  std::string pattern;

  // "Bash(git:*)", " Read ( * ) "; nothing without a "(" before the last ")".
  static std::optional<ToolPermission> parse(std::string_view text);

  friend auto operator<=>(const ToolPermission&, const ToolPermission&) = default;
};

// A named piece of instructions, read from a Markdown file with front matter.
// Built once, then shared read-only.
struct Skill {
  std::string name;
  std::string description;
  std::optional<std::string> allowed_tools;  // the permission list as one text
  bool disable_model_invocation = false;     // carried, never consulted
  SkillKind kind = SkillKind::Instruction;
  std::vector<std::string> tags;
  std::optional<std::string> version;
  std::string content;  // the trimmed body after the front matter

  // The whole text of a skill file; nothing when it is not one (no reason is
  // kept and nothing is logged).
  static std::optional<Skill> parse(std::string_view text);
  // Reads and parses the file; a nameless skill takes the file's stem. Throws
  // nyx::Error: the read error, or "Failed to parse skill file".
  static Skill from_file(const std::filesystem::path& path);
  // The same for a file already read: `text` is the content of `path`, and
  // the skill's content keeps its buffer.
  static Skill from_read_file(std::string text, const std::filesystem::path& path);

  // The permissions of the allowed-tools text, recomputed on every call;
  // logs the deprecation warning for the white-space-separated form.
  std::set<ToolPermission> parse_allowed_tools() const;
  bool uses_legacy_allowed_tools_syntax() const;
  // Whether some permission allows `tool_name` with any argument.
  bool is_tool_allowed(std::string_view tool_name) const;

  friend bool operator==(const Skill&, const Skill&) = default;
};

}  // namespace nyx::skills
