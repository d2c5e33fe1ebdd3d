#include "core/skills/skill.hpp"

#include <array>
#include <exception>
#include <utility>

#include "base/error.hpp"
#include "base/fs/read_file.hpp"
#include "base/json/value.hpp"
#include "base/log.hpp"
#include "base/text/ascii_case.hpp"
#include "base/text/lossy_decode.hpp"
#include "base/text/trim.hpp"
#include "base/text/words.hpp"
#include "core/config/flat_yaml_mapping.hpp"
#include "core/config/yaml_mapping.hpp"

namespace nyx::skills {
namespace {

constexpr std::string_view kSkillsLogTarget = "nyx_code_core::skills";
constexpr std::string_view kSeparator = "---";
constexpr std::array<std::string_view, 7> kFrontMatterKeys = {
    "name", "description", "allowed-tools", "disable-model-invocation", "kind", "tags", "version"};

struct InvalidFrontMatter {};

// The text of a scalar: strings as they are, numbers and booleans as written.
std::string scalar_text(const json::Value& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number() || v.is_boolean()) return v.dump();
  throw InvalidFrontMatter{};
}

std::optional<std::string> allowed_tools_value(const json::Value& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  if (!v.is_array()) throw InvalidFrontMatter{};  // "allowed-tools must be a string or a list of strings"
  std::string joined;
  bool first = true;
  for (const auto& entry : v) {
    if (!entry.is_string()) throw InvalidFrontMatter{};  // "allowed-tools list entries must be strings"
    if (!first) joined += ", ";
    joined += entry.get_ref<const std::string&>();
    first = false;
  }
  return joined;
}

SkillKind kind_value(const json::Value& v) {
  if (!v.is_string()) throw InvalidFrontMatter{};
  const auto& word = v.get_ref<const std::string&>();
  for (SkillKind k : {SkillKind::Instruction, SkillKind::Persona, SkillKind::Tool}) {
    if (word == kind_word(k)) return k;
  }
  throw InvalidFrontMatter{};
}

Skill skill_from_front_matter(const json::Value& m) {
  Skill skill;
  if (auto it = m.find("name"); it != m.end() && !it->is_null()) skill.name = scalar_text(*it);
  if (auto it = m.find("description"); it != m.end() && !it->is_null()) skill.description = scalar_text(*it);
  if (auto it = m.find("version"); it != m.end() && !it->is_null()) skill.version = scalar_text(*it);
  if (auto it = m.find("allowed-tools"); it != m.end()) skill.allowed_tools = allowed_tools_value(*it);
  if (auto it = m.find("disable-model-invocation"); it != m.end()) {
    if (!it->is_boolean()) throw InvalidFrontMatter{};
    skill.disable_model_invocation = it->get<bool>();
  }
  if (auto it = m.find("kind"); it != m.end()) skill.kind = kind_value(*it);
  if (auto it = m.find("tags"); it != m.end()) {
    if (!it->is_array()) throw InvalidFrontMatter{};
    for (const auto& tag : *it) skill.tags.push_back(scalar_text(tag));
  }
  return skill;
}

// The entries of an allowed-tools text and whether they are the legacy
// white-space-separated form.
std::pair<std::vector<std::string_view>, bool> allowed_tool_entries(std::string_view value) {
  std::vector<std::string_view> entries;
  if (value.find(',') != std::string_view::npos) {
    std::size_t start = 0;
    for (;;) {
      std::size_t comma = value.find(',', start);
      entries.push_back(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return {entries, false};
  }
  if (ToolPermission::parse(value)) return {{value}, false};
  entries = text::split_white_space(value);
  bool legacy = entries.size() >= 2;
  return {entries, legacy};
}

}  // namespace

std::string_view kind_name(SkillKind kind) {
  switch (kind) {
    case SkillKind::Instruction: return "Instruction";
    case SkillKind::Persona: return "Persona";
    case SkillKind::Tool: return "Tool";
  }
  return "Instruction";
}

std::string_view kind_word(SkillKind kind) {
  switch (kind) {
    case SkillKind::Instruction: return "instruction";
    case SkillKind::Persona: return "persona";
    case SkillKind::Tool: return "tool";
  }
  return "instruction";
}

std::optional<ToolPermission> ToolPermission::parse(std::string_view text) {
  std::string_view t = text::trim(text);
  std::size_t open = t.find('(');
  std::size_t close = t.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) return std::nullopt;
  return ToolPermission{std::string(text::trim(t.substr(0, open))),
                        std::string(text::trim(t.substr(open + 1, close - open - 1)))};
}

std::optional<Skill> Skill::parse(std::string_view text) {
  std::size_t first = text.find(kSeparator);
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = text.find(kSeparator, first + kSeparator.size());
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view front =
      text::trim(text.substr(first + kSeparator.size(), second - first - kSeparator.size()));
  if (front.empty()) return std::nullopt;
  try {
    // Most front matter is flat key: value lines, read without the parser.
    std::optional<json::Value> flat = config::read_flat_yaml_mapping(front);
    json::Value mapping = flat ? std::move(*flat) : config::read_yaml_mapping(front, kFrontMatterKeys);
    if (!mapping.is_object()) return std::nullopt;
    Skill skill = skill_from_front_matter(mapping);
    skill.content = std::string(text::trim(text.substr(second + kSeparator.size())));
    return skill;
  } catch (const InvalidFrontMatter&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Skill Skill::from_file(const std::filesystem::path& path) {
  return from_file_text(fs::read_text_file(path), path);
}

Skill Skill::from_file_text(std::string_view text, const std::filesystem::path& path) {
  std::optional<Skill> skill = parse(text);
  if (!skill) throw Error("Failed to parse skill file");
  if (skill->name.empty() && path.has_stem()) skill->name = text::from_utf8_lossy(path.stem().native());
  return std::move(*skill);
}

std::set<ToolPermission> Skill::parse_allowed_tools() const {
  std::set<ToolPermission> permissions;
  if (!allowed_tools) return permissions;
  auto [entries, legacy] = allowed_tool_entries(*allowed_tools);
  if (legacy) {
    NYX_LOG(Warn, kSkillsLogTarget,
            "Legacy whitespace-separated allowed-tools is deprecated; use comma-separated permissions such "
            "as Read(*), Write(*), Bash(*) or a YAML list",
            {"skill", name}, {"allowed_tools", *allowed_tools});
  }
  for (std::string_view entry : entries) {
    std::string_view e = text::trim(entry);
    if (e.empty()) continue;
    if (auto p = ToolPermission::parse(e)) {
      permissions.insert(std::move(*p));
    } else {
      permissions.insert(ToolPermission{std::string(e), "*"});
    }
  }
  return permissions;
}

bool Skill::uses_legacy_allowed_tools_syntax() const {
  return allowed_tools && allowed_tool_entries(*allowed_tools).second;
}

bool Skill::is_tool_allowed(std::string_view tool_name) const {
  for (const ToolPermission& p : parse_allowed_tools()) {
    if (p.pattern != "*") continue;
    if (p.tool == "*" || text::equals_ignoring_ascii_case(p.tool, tool_name)) return true;
  }
  return false;
}

}  // namespace nyx::skills
