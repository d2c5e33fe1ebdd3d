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

bool is_field(std::string_view key) {
  return std::find(kFrontMatterKeys.begin(), kFrontMatterKeys.end(), key) != kFrontMatterKeys.end();
}

// One front-matter value as the field rules read it: a value of the mapping,
// or a flat scalar or list as written. A flat scalar that is surely a string
// is taken as its text; any other resolves as the mapping would hold it.
class FrontValue {
 public:
  explicit FrontValue(json::Value& v) : value_(&v) {}
  explicit FrontValue(const config::FlatYamlScalar& s) : flat_(Flat::String), text_(s.text) {
    if (!s.is_plain_string()) value_ = &resolved_.emplace(s.value());
  }
  explicit FrontValue(std::span<const config::FlatYamlScalar> items) : flat_(Flat::List), items_(items) {}
  FrontValue() = default;                  // a flat key with nothing after it: a null
  FrontValue(const FrontValue&) = delete;  // value_ may point at resolved_
  FrontValue& operator=(const FrontValue&) = delete;

  bool is_null() const { return value_ ? value_->is_null() : flat_ == Flat::Null; }
  bool is_list() const { return value_ ? value_->is_array() : flat_ == Flat::List; }
  std::size_t size() const { return value_ ? value_->size() : items_.size(); }

  // The string it is, moved out of the mapping, which is read once.
  std::optional<std::string> string() {
    if (!value_) return flat_ == Flat::String ? std::optional<std::string>(text_) : std::nullopt;
    if (!value_->is_string()) return std::nullopt;
    return std::move(value_->get_ref<std::string&>());
  }
  // Strings as they are, numbers and booleans as written.
  std::string text() {
    if (auto s = string()) return std::move(*s);
    if (value_ && (value_->is_number() || value_->is_boolean())) return value_->dump();
    throw InvalidFrontMatter{};
  }
  bool boolean() const {
    if (!value_ || !value_->is_boolean()) throw InvalidFrontMatter{};
    return value_->get<bool>();
  }
  // Calls `read` with each item of a list; refuses anything else.
  template <class F>
  void for_each_item(F&& read) {
    if (!is_list()) throw InvalidFrontMatter{};
    if (value_) {
      for (json::Value& item : *value_) {
        FrontValue v(item);
        read(v);
      }
    } else {
      for (const config::FlatYamlScalar& item : items_) {
        FrontValue v(item);
        read(v);
      }
    }
  }

 private:
  enum class Flat : std::uint8_t { Null, String, List };
  json::Value* value_ = nullptr;  // the mapping's or the resolved value; else flat_ says
  Flat flat_ = Flat::Null;
  std::string_view text_;
  std::span<const config::FlatYamlScalar> items_;
  std::optional<json::Value> resolved_;
};

SkillKind kind_value(FrontValue& v) {
  const std::optional<std::string> word = v.string();
  for (SkillKind k : {SkillKind::Instruction, SkillKind::Persona, SkillKind::Tool}) {
    if (word == kind_word(k)) return k;
  }
  throw InvalidFrontMatter{};
}

// The rules of the skill's front matter, one key at a time; keys that are no
// field of the skill are left alone.
void read_field(Skill& skill, std::string_view key, FrontValue& v) {
  if (key == "name" || key == "description" || key == "version") {
    if (v.is_null()) return;  // no value
    std::string text = v.text();
    if (key == "name") {
      skill.name = std::move(text);
    } else if (key == "description") {
      skill.description = std::move(text);
    } else {
      skill.version = std::move(text);
    }
  } else if (key == "allowed-tools") {
    if (v.is_null()) return;  // the default: none
    if (auto text = v.string()) {
      skill.allowed_tools = std::move(*text);
      return;
    }
    std::string joined;
    bool first = true;
    v.for_each_item([&](FrontValue& item) {
      const std::optional<std::string> entry = item.string();
      if (!entry) throw InvalidFrontMatter{};  // "allowed-tools list entries must be strings"
      if (!first) joined += ", ";
      joined += *entry;
      first = false;
    });
    skill.allowed_tools = std::move(joined);
  } else if (key == "disable-model-invocation") {
    skill.disable_model_invocation = v.boolean();
  } else if (key == "kind") {
    skill.kind = kind_value(v);
  } else if (key == "tags") {
    if (!v.is_list()) throw InvalidFrontMatter{};
    skill.tags.reserve(v.size());
    v.for_each_item([&](FrontValue& tag) { skill.tags.push_back(tag.text()); });
  }
}

Skill skill_from_mapping(json::Value& mapping) {
  Skill skill;
  for (auto it = mapping.begin(); it != mapping.end(); ++it) {
    FrontValue v(*it);
    read_field(skill, it.key(), v);
  }
  return skill;
}

// Flat front matter read into the skill as it goes, without a mapping. A
// broken rule is only noted, since the text may yet turn out not to be flat
// (and then the mapping decides).
class FlatSkillReader final : public config::FlatYamlReader {
 public:
  Skill skill;
  bool invalid = false;

  void scalar(std::string_view key, const config::FlatYamlScalar& value) override {
    if (!is_field(key)) return;  // not even resolved
    FrontValue v(value);
    read(key, v);
  }
  void list(std::string_view key, std::span<const config::FlatYamlScalar> items) override {
    FrontValue v(items);
    read(key, v);
  }
  void null(std::string_view key) override {
    FrontValue v;
    read(key, v);
  }

 private:
  void read(std::string_view key, FrontValue& v) {
    try {
      read_field(skill, key, v);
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
    FlatSkillReader flat;
    if (config::read_flat_yaml(front, flat)) {
      if (flat.invalid) return std::nullopt;
      skill = std::move(flat.skill);
    } else {
      json::Value mapping = config::read_yaml_mapping(front, kFrontMatterKeys);
      if (!mapping.is_object()) return std::nullopt;
      skill = skill_from_mapping(mapping);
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
