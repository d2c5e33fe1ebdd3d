#include "core/skills/skill.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <span>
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

// The text of a scalar: strings as they are (moved out of the mapping, which
// is read once), numbers and booleans as written.
std::string scalar_text(json::Value& v) {
  if (v.is_string()) return std::move(v.get_ref<std::string&>());
  if (v.is_number() || v.is_boolean()) return v.dump();
  throw InvalidFrontMatter{};
}

std::optional<std::string> allowed_tools_value(json::Value& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return std::move(v.get_ref<std::string&>());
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

Skill skill_from_front_matter(json::Value& m) {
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
    skill.tags.reserve(it->size());
    for (auto& tag : *it) skill.tags.push_back(scalar_text(tag));
  }
  return skill;
}

// The same fields read straight from flat front matter, key by key, with the
// rules of skill_from_front_matter: no mapping is built, and a value that is
// surely a string is taken as its text. Anything else is resolved as the
// mapping would hold it and goes through the same helpers. A broken rule is
// only noted, since the text may yet turn out not to be flat (and then the
// parser's mapping decides).
class FlatSkillFields final : public config::FlatYamlReader {
 public:
  Skill skill;
  bool invalid = false;

  void scalar(std::string_view key, const config::FlatYamlScalar& value) override {
    guard([&] {
      if (key == "name" || key == "description") {
        if (auto text = scalar_or_null(value))
          (key == "name" ? skill.name : skill.description) = std::move(*text);
      } else if (key == "version") {
        if (auto text = scalar_or_null(value)) skill.version = std::move(*text);
      } else if (key == "allowed-tools") {
        if (value.is_plain_string()) {
          skill.allowed_tools = std::string(value.text);
        } else {
          json::Value v = value.value();
          skill.allowed_tools = allowed_tools_value(v);
        }
      } else if (key == "disable-model-invocation") {
        const json::Value v = value.value();
        if (!v.is_boolean()) throw InvalidFrontMatter{};
        skill.disable_model_invocation = v.get<bool>();
      } else if (key == "kind") {
        skill.kind = kind_value(value.value());
      } else if (key == "tags") {
        throw InvalidFrontMatter{};  // not a list
      }
    });
  }

  void list(std::string_view key, std::span<const config::FlatYamlScalar> items) override {
    guard([&] {
      if (key == "allowed-tools") {
        std::string joined;
        std::size_t size = 0;
        for (const config::FlatYamlScalar& item : items) size += item.text.size() + 2;
        joined.reserve(size);
        bool first = true;
        for (const config::FlatYamlScalar& item : items) {
          if (!first) joined += ", ";
          if (item.is_plain_string()) {
            joined += item.text;
          } else {
            const json::Value v = item.value();
            if (!v.is_string()) throw InvalidFrontMatter{};
            joined += v.get_ref<const std::string&>();
          }
          first = false;
        }
        skill.allowed_tools = std::move(joined);
      } else if (key == "tags") {
        skill.tags.reserve(items.size());
        for (const config::FlatYamlScalar& item : items) {
          if (item.is_plain_string()) {
            skill.tags.emplace_back(item.text);
          } else {
            json::Value v = item.value();
            skill.tags.push_back(scalar_text(v));
          }
        }
      } else if (is_field(key)) {
        throw InvalidFrontMatter{};  // a list where a scalar belongs
      }
    });
  }

  void null(std::string_view key) override {
    // A null name, description or version is no value, and no allowed-tools
    // is the default; the other fields refuse it.
    if (key == "disable-model-invocation" || key == "kind" || key == "tags") invalid = true;
  }

 private:
  static bool is_field(std::string_view key) {
    return std::find(kFrontMatterKeys.begin(), kFrontMatterKeys.end(), key) != kFrontMatterKeys.end();
  }

  static std::optional<std::string> scalar_or_null(const config::FlatYamlScalar& value) {
    if (value.is_plain_string()) return std::string(value.text);
    json::Value v = value.value();
    if (v.is_null()) return std::nullopt;
    return scalar_text(v);
  }

  template <class F>
  void guard(F&& read) {
    try {
      read();
    } catch (const InvalidFrontMatter&) {
      invalid = true;
    }
  }
};

// Where the parentheses of a permission `tool(pattern)` are in the trimmed
// `t`, if it is one.
std::optional<std::pair<std::size_t, std::size_t>> permission_parens(std::string_view t) {
  const std::size_t open = t.find('(');
  const std::size_t close = t.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) return std::nullopt;
  return std::pair{open, close};
}

// Whether ToolPermission::parse takes `value`, told without building it.
bool is_one_permission(std::string_view value) { return permission_parens(text::trim(value)).has_value(); }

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
  if (is_one_permission(value)) return {{value}, false};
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
  const std::string_view t = text::trim(text);
  const auto parens = permission_parens(t);
  if (!parens) return std::nullopt;
  const auto [open, close] = *parens;
  return ToolPermission{std::string(text::trim(t.substr(0, open))),
                        std::string(text::trim(t.substr(open + 1, close - open - 1)))};
}

namespace {

// The skill of `text` but its content, which is `body`.
std::optional<Skill> parse_front_matter(std::string_view text, std::string_view& body) {
  std::size_t first = text.find(kSeparator);
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = text.find(kSeparator, first + kSeparator.size());
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view front =
      text::trim(text.substr(first + kSeparator.size(), second - first - kSeparator.size()));
  if (front.empty()) return std::nullopt;
  try {
    // Most front matter is flat key: value lines, read without the parser
    // and without a mapping in between.
    Skill skill;
    FlatSkillFields flat;
    if (config::read_flat_yaml(front, flat)) {
      if (flat.invalid) return std::nullopt;
      skill = std::move(flat.skill);
    } else {
      json::Value mapping = config::read_yaml_mapping(front, kFrontMatterKeys);
      if (!mapping.is_object()) return std::nullopt;
      skill = skill_from_front_matter(mapping);
    }
    body = text::trim(text.substr(second + kSeparator.size()));
    return skill;
  } catch (const InvalidFrontMatter&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void name_after_stem(Skill& skill, const std::filesystem::path& path) {
  if (skill.name.empty() && path.has_stem()) skill.name = text::from_utf8_lossy(path.stem().native());
}

}  // namespace

std::optional<Skill> Skill::parse(std::string_view text) {
  std::string_view body;
  std::optional<Skill> skill = parse_front_matter(text, body);
  if (skill) skill->content = std::string(body);
  return skill;
}

Skill Skill::from_file(const std::filesystem::path& path) {
  return from_read_file(fs::read_text_file(path), path);
}

Skill Skill::from_read_file(std::string text, const std::filesystem::path& path) {
  std::string_view body;
  std::optional<Skill> skill = parse_front_matter(text, body);
  if (!skill) throw Error("Failed to parse skill file");
  // The body moves to the front of the text's own buffer, which becomes the
  // content: no second buffer and no copy of the whole body.
  const auto offset = static_cast<std::size_t>(body.data() - text.data());
  const std::size_t size = body.size();
  text.resize(offset + size);
  text.erase(0, offset);
  skill->content = std::move(text);
  name_after_stem(*skill, path);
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
  // allowed_tool_entries's answer, without listing the entries.
  if (!allowed_tools) return false;
  const std::string_view value = *allowed_tools;
  if (value.find(',') != std::string_view::npos || is_one_permission(value)) return false;
  return text::split_white_space(value).size() >= 2;
}

bool Skill::is_tool_allowed(std::string_view tool_name) const {
  for (const ToolPermission& p : parse_allowed_tools()) {
    if (p.pattern != "*") continue;
    if (p.tool == "*" || text::equals_ignoring_ascii_case(p.tool, tool_name)) return true;
  }
  return false;
}

}  // namespace nyx::skills
