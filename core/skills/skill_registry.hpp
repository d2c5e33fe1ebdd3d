#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/skills/skill.hpp"
#include "core/skills/skill_search.hpp"
#include "core/skills/validator.hpp"

namespace nyx::common::tools {
class ConfinedRoot;
}

namespace nyx::skills {

using SharedSkill = std::shared_ptr<const Skill>;

// The outcome of a live registration: refused because a built-in owns the
// name, or registered with the skill it shadowed, if any.
struct ShadowRejected {};
struct ShadowRegistered {
  SharedSkill previous;
};
using ShadowRegistration = std::variant<ShadowRejected, ShadowRegistered>;

// The skills known to an agent or a session, keyed by name. Shared by handle;
// every operation is short and takes its own locks (skills before built-in
// names; the validator slot is released before the skills are taken).
class SkillRegistry {
 public:
  SkillRegistry() = default;
  SkillRegistry(const SkillRegistry&) = delete;
  SkillRegistry& operator=(const SkillRegistry&) = delete;

  // An independent copy: skills and built-in names copied, same validator.
  std::shared_ptr<SkillRegistry> fork() const;

  // Registers every skill file under `dir` (SKILL.md in a folder, any .md
  // file); gives the number registered. A missing `dir` gives 0. Throws
  // nyx::Error for a path that is not a directory or a tree that cannot be
  // listed. Files naming a built-in skill are refused, link cycles skipped.
  // A `dir` inside `workspace` is read beneath its root (see
  // collect_skill_files).
  std::size_t load_from_dir(const std::filesystem::path& dir,
                            const common::tools::ConfinedRoot* workspace = nullptr);

  std::optional<SkillValidationError> register_skill(Skill skill);
  std::optional<SkillValidationError> register_skill(SharedSkill skill);
  void register_unchecked(SharedSkill skill);
  // A skill shipped with the runtime: registered, and its name guarded
  // against live registrations and directory loads.
  void register_builtin(SharedSkill skill);
  std::variant<ShadowRegistration, SkillValidationError> register_with_shadow(SharedSkill skill);
  // Undoes a live registration still in place (same shared skill); puts
  // `previous` back, or removes the entry.
  bool restore_if_same(const std::string& name, const SharedSkill& expected, SharedSkill previous);

  void set_validator(std::shared_ptr<const SkillValidator> validator);

  SharedSkill get(std::string_view name) const;
  std::vector<std::string> list() const;  // ascending by bytes
  std::vector<SharedSkill> all() const;   // ascending by name
  // At most max(limit, 1) skills, best score first; personas never.
  std::vector<SharedSkill> search(std::string_view query, std::size_t limit) const;
  // Instruction skills with an allowed-tools value that no built-in owns.
  std::vector<SharedSkill> global_tool_restricting_skills() const;
  // The catalog paragraph, or empty text without a non-persona skill.
  std::string to_system_prompt() const;

 private:
  std::optional<SkillValidationError> validate(const Skill& skill) const;
  bool is_builtin_name(const std::string& name) const;
  bool has_skill(const std::string& name) const;

  // A skill with its texts lower-cased for search, made before locking.
  struct Entry {
    explicit Entry(SharedSkill s);
    SharedSkill skill;
    std::shared_ptr<const SkillSearchText> search_text;
  };

  mutable std::shared_mutex skills_mutex_;
  std::unordered_map<std::string, Entry> skills_;
  mutable std::shared_mutex builtin_mutex_;
  std::set<std::string> builtin_names_;
  mutable std::shared_mutex validator_mutex_;
  std::shared_ptr<const SkillValidator> validator_;
};

}  // namespace nyx::skills
