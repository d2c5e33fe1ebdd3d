#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nyx::skills {

struct Skill;

// A skill's texts lower-cased as search compares them; the registry keeps
// one per skill so that queries do not lower-case every skill again.
struct SkillSearchText {
  explicit SkillSearchText(const Skill& skill);
  std::string name;
  std::string description;
  std::string content;
  std::vector<std::string> tags;
};

// A search query, lower-cased and split into terms once, scoring skills:
// 100 when the query holds the whole name, 80 when it holds a whole tag, then
// per term 20 (in the name), 15 (in a tag), 8 (description), 2 (content).
// A blank query scores every skill 1.
class SkillQuery {
 public:
  explicit SkillQuery(std::string_view query);
  std::uint64_t score(const Skill& skill) const;
  std::uint64_t score(const SkillSearchText& skill) const;
  const std::vector<std::string>& terms() const { return terms_; }

 private:
  std::string query_;
  bool blank_ = false;
  std::vector<std::string> terms_;
};

}  // namespace nyx::skills
