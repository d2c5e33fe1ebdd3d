/*
 * Keeps skills in a hash map by name, beside a set of the names built-ins own and an optional
 * validator, each under its own shared mutex. A registration builds its Entry, search text
 * included, before it locks the map, then swaps it in under the exclusive lock; the checked paths
 * validate before that. A directory load first walks and parses the whole tree, then registers the
 * results one by one through the checked path. Readers take shared locks and return shared
 * handles, so a result outlives the replacement of its entry.
 */
#include "core/skills/skill_registry.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "core/skills/skill_files.hpp"
#include "core/skills/skill_search.hpp"

namespace nyx::skills {
namespace {

constexpr std::string_view kSkillRegistryLogTarget = "nyx_code_core::skills::registry";

constexpr std::string_view kCatalog =
    "# Skills\n\nSkills are available on demand. Use `search_skills` with a short query to discover relevant "
    "skills, then invoke `Skill` with the selected `skill_name` when specialized instructions are useful.\n";

bool skill_name_less(const SharedSkill& a, const SharedSkill& b) { return a->name < b->name; }

}  // namespace

// The search text is built from the member, since the parameter has been moved from by then. This
// relies on `skill` being declared before `search_text` in Entry.
SkillRegistry::Entry::Entry(SharedSkill s)
    : skill(std::move(s)), search_text(std::make_shared<const SkillSearchText>(*skill)) {}

std::shared_ptr<SkillRegistry> SkillRegistry::fork() const {
  auto copy = std::make_shared<SkillRegistry>();
  {
    // Both locks are held across the two copies, so a register_builtin() on another thread cannot
    // land between them and leave the fork with a skill whose name is unguarded.
    std::shared_lock skills(skills_mutex_);
    std::shared_lock builtins(builtin_mutex_);
    copy->skills_ = skills_;
    copy->builtin_names_ = builtin_names_;
  }
  // Only the pointer is copied: both registries use one validator object, but a later
  // set_validator() on one does not reach the other.
  std::shared_lock validator(validator_mutex_);
  copy->validator_ = validator_;
  return copy;
}

std::size_t SkillRegistry::load_from_dir(const std::filesystem::path& dir,
                                         const common::tools::ConfinedRoot* workspace) {
  // Each file is parsed as soon as it is read, so a tree's texts are never
  // all held at once; nothing is registered before the whole tree was walked.
  struct Candidate {
    std::string path;
    // Null when the file could not be read or parsed; `error` then says why.
    std::shared_ptr<Skill> skill;
    std::string error;
  };
  std::vector<Candidate> candidates;
  // Runs inside the walk, once per file, and only fills `candidates`; it touches no registry state
  // and takes no lock.
  const auto parse = [&candidates](SkillFileText file) {
    Candidate& c = candidates.emplace_back(Candidate{std::move(file.path), nullptr, {}});
    if (file.error) {
      c.error = std::move(*file.error);
      return;
    }
    // A parse failure is stored with its file instead of thrown, so one malformed file does not
    // end the walk.
    try {
      // A nameless skill takes the stem of the file's name, which is all of
      // the path that from_read_file looks at.
      const std::string_view file_name = std::string_view(c.path).substr(c.path.rfind('/') + 1);
      // Without a slash in the path, rfind gives npos and npos + 1 wraps to 0, so the whole path
      // serves as the file name.
      c.skill = std::make_shared<Skill>(
          Skill::from_read_file(std::move(file.text), std::filesystem::path(file_name)));
    } catch (const std::exception& e) {
      c.error = e.what();
    }
  };
  // An exception from the walk leaves from here, before the first registration, so a failed load
  // changes nothing in the registry.
  if (!visit_skill_files(dir, parse, workspace)) return 0;

  std::size_t count = 0;
  // The candidates stand in path order, so of two valid files with the same name the later path
  // ends up registered, and both add to `count`.
  for (Candidate& candidate : candidates) {
    const std::string& file = candidate.path;
    if (!candidate.skill) {
      NYX_LOG(Debug, kSkillRegistryLogTarget, fmt::format("Skipped {}: {}", file, candidate.error));
      continue;
    }
    std::shared_ptr<Skill> skill = std::move(candidate.skill);
    // Either warning is advice only and the skill goes on to registration. The test is for
    // presence: an empty value that is present does not count as omitted.
    if (!skill->allowed_tools) {
      NYX_LOG(Warn, kSkillRegistryLogTarget,
              "Skill omits allowed-tools; Skill invocation is fail-secure and will deny tool use until "
              "allowed-tools is declared",
              {"skill", skill->name}, {"path", file});
    } else if (skill->uses_legacy_allowed_tools_syntax()) {
      NYX_LOG(Warn, kSkillRegistryLogTarget,
              "Skill uses legacy whitespace-separated allowed-tools; use comma-separated permissions such as "
              "Read(*), Write(*), Bash(*) or a YAML list",
              {"skill", skill->name}, {"path", file});
    }
    // A file on disk must not stand in for a skill the runtime ships.
    if (is_builtin_name(skill->name)) {
      NYX_LOG(Warn, kSkillRegistryLogTarget, "Rejected skill file because a built-in owns the name",
              {"skill", skill->name}, {"path", file});
      continue;
    }
    if (has_skill(skill->name)) {
      NYX_LOG(Warn, kSkillRegistryLogTarget,
              "Duplicate skill name encountered during directory load — overriding previous "
              "definition",
              {"skill", skill->name}, {"path", file});
    }
    // The move empties `skill`, so the messages below use the file's path rather than the skill's
    // name.
    if (auto error = register_skill(SharedSkill(std::move(skill)))) {
      NYX_LOG(Warn, kSkillRegistryLogTarget,
              fmt::format("Skill validation failed for {}: {}", file, error->to_string()));
      continue;
    }
    ++count;
  }
  return count;
}

std::optional<SkillValidationError> SkillRegistry::validate(const Skill& skill) const {
  std::shared_lock lock(validator_mutex_);
  if (!validator_) return std::nullopt;
  // The validator runs with the shared lock held. set_validator() waits until it returns, and a
  // validator must not call set_validator() on this same registry, or it would block on itself.
  return validator_->validate(skill);
}

bool SkillRegistry::has_skill(const std::string& name) const {
  std::shared_lock lock(skills_mutex_);
  return skills_.contains(name);
}

bool SkillRegistry::is_builtin_name(const std::string& name) const {
  std::shared_lock lock(builtin_mutex_);
  return builtin_names_.contains(name);
}

std::optional<SkillValidationError> SkillRegistry::register_skill(Skill skill) {
  return register_skill(std::make_shared<const Skill>(std::move(skill)));
}

std::optional<SkillValidationError> SkillRegistry::register_skill(SharedSkill skill) {
  // The handle must not be null. On an error the map and any earlier skill of that name stay as
  // they were.
  if (auto error = validate(*skill)) return error;
  register_unchecked(std::move(skill));
  return std::nullopt;
}

void SkillRegistry::register_unchecked(SharedSkill skill) {
  Entry entry(std::move(skill));
  // The reference points into the Skill object, not into `entry`, so it stays valid when `entry`
  // is moved into the map, which then keeps that object alive.
  const std::string& name = entry.skill->name;
  std::unique_lock skills(skills_mutex_);
  {
    std::unique_lock builtins(builtin_mutex_);
    // Takes the name over from a built-in, if one held it: later live registrations and directory
    // loads of this name are accepted again. The skills lock is already held, so code that takes
    // both locks sees the two changes as one.
    builtin_names_.erase(name);
  }
  skills_.insert_or_assign(name, std::move(entry));
}

void SkillRegistry::register_builtin(SharedSkill skill) {
  Entry entry(std::move(skill));
  const std::string& name = entry.skill->name;
  std::unique_lock skills(skills_mutex_);
  std::unique_lock builtins(builtin_mutex_);
  builtin_names_.insert(name);
  skills_.insert_or_assign(name, std::move(entry));
}

std::variant<ShadowRegistration, SkillValidationError> SkillRegistry::register_with_shadow(
    SharedSkill skill) {
  // Validation precedes the built-in test, so a skill that would fail both reports the validation
  // error.
  if (auto error = validate(*skill)) return std::move(*error);
  Entry entry(std::move(skill));
  const std::string& name = entry.skill->name;
  std::unique_lock skills(skills_mutex_);
  std::shared_lock builtins(builtin_mutex_);
  // The set is only read here, so a shared lock is enough. It is kept until the return, so the
  // name cannot become a built-in's between this test and the insertion.
  if (builtin_names_.contains(name)) {
    NYX_LOG(Warn, kSkillRegistryLogTarget,
            "Rejected live skill registration because a built-in owns the name", {"skill", name});
    return ShadowRegistration{ShadowRejected{}};
  }
  SharedSkill previous;
  if (auto it = skills_.find(name); it != skills_.end()) {
    // The old handle goes to the caller, who can pass it to restore_if_same() later.
    previous = std::move(it->second.skill);
    it->second = std::move(entry);
  } else {
    skills_.emplace(name, std::move(entry));
  }
  return ShadowRegistration{ShadowRegistered{std::move(previous)}};
}

bool SkillRegistry::restore_if_same(const std::string& name, const SharedSkill& expected,
                                    SharedSkill previous) {
  std::optional<Entry> back;
  // The search text is prepared before locking, even though the comparison below may reject the
  // restore.
  if (previous) back.emplace(std::move(previous));
  std::unique_lock skills(skills_mutex_);
  auto it = skills_.find(name);
  // Compares handles, not contents: an equal skill in another object counts as a replacement and
  // is left alone.
  if (it == skills_.end() || it->second.skill != expected) return false;
  if (back) {
    it->second = std::move(*back);
  } else {
    skills_.erase(it);
  }
  return true;
}

void SkillRegistry::set_validator(std::shared_ptr<const SkillValidator> validator) {
  std::unique_lock lock(validator_mutex_);
  validator_ = std::move(validator);
}

SharedSkill SkillRegistry::get(std::string_view name) const {
  std::shared_lock lock(skills_mutex_);
  auto it = skills_.find(std::string(name));
  // A null handle means the name is unknown.
  return it == skills_.end() ? nullptr : it->second.skill;
}

std::vector<std::string> SkillRegistry::list() const {
  std::vector<std::string> names;
  {
    std::shared_lock lock(skills_mutex_);
    names.reserve(skills_.size());
    for (const auto& [name, entry] : skills_) names.push_back(name);
  }
  // The hash map has no useful order, and sorting the copy after the lock is released keeps
  // writers from waiting on it.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<SharedSkill> SkillRegistry::all() const {
  std::vector<SharedSkill> out;
  {
    std::shared_lock lock(skills_mutex_);
    out.reserve(skills_.size());
    for (const auto& [name, entry] : skills_) out.push_back(entry.skill);
  }
  std::sort(out.begin(), out.end(), skill_name_less);
  return out;
}

std::vector<SharedSkill> SkillRegistry::search(std::string_view query, std::size_t limit) const {
  SkillQuery q(query);
  // These pointers lead into the map, so unlike in all() the lock has to be held until the handles
  // have been copied to `out`.
  std::vector<std::pair<std::uint64_t, const Entry*>> scored;
  std::vector<SharedSkill> out;
  std::shared_lock lock(skills_mutex_);
  scored.reserve(skills_.size());
  for (const auto& [name, entry] : skills_) {
    if (entry.skill->kind == SkillKind::Persona) continue;
    // A score of 0 means no match and drops the skill.
    if (std::uint64_t score = q.score(*entry.search_text)) scored.emplace_back(score, &entry);
  }
  // Names are unique, so this order is total and needs no stable sort.
  const std::size_t keep = std::min(scored.size(), std::max<std::size_t>(limit, 1));
  // Only the first `keep` places are sorted. With five hits and limit 0, keep is min(5, max(0, 1))
  // = 1; with no hits it is 0 and the range is empty.
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(keep), scored.end(),
                    [](const auto& a, const auto& b) {
                      if (a.first != b.first) return a.first > b.first;
                      return a.second->skill->name < b.second->skill->name;
                    });
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) out.push_back(scored[i].second->skill);
  return out;
}

std::vector<SharedSkill> SkillRegistry::global_tool_restricting_skills() const {
  std::vector<SharedSkill> out;
  {
    std::shared_lock skills(skills_mutex_);
    std::shared_lock builtins(builtin_mutex_);
    for (const auto& [name, entry] : skills_) {
      const SharedSkill& skill = entry.skill;
      // Only the presence of allowed_tools is tested, so an empty value qualifies too.
      if (skill->kind == SkillKind::Instruction && skill->allowed_tools && !builtin_names_.contains(name))
        out.push_back(skill);
    }
  }
  std::sort(out.begin(), out.end(), skill_name_less);
  return out;
}

std::string SkillRegistry::to_system_prompt() const {
  std::shared_lock lock(skills_mutex_);
  for (const auto& [name, entry] : skills_) {
    // The text does not depend on which skills exist, so the first non-persona one settles the
    // answer, whatever the map's order.
    if (entry.skill->kind != SkillKind::Persona) return std::string(kCatalog);
  }
  return {};
}

}  // namespace nyx::skills
