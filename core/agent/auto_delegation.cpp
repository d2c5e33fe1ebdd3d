/*
 * Decides which agents a prompt is handed to and writes their task text. An agent named outright
 * in the prompt becomes the sole candidate; otherwise the visible agents, except "general", are
 * scored on keyword rules and on words shared with their descriptions. Matching runs on lowercased
 * copies, while the task text keeps the prompt as written. The candidates are then sorted by score
 * and cut to the number of tasks that settings and available tools allow.
 */
#include "core/agent/auto_delegation.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text/ascii_case.hpp"
#include "base/text/case_mapping.hpp"
#include "base/text/char_boundary.hpp"
#include "base/text/char_properties.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/tools/tool_registry.hpp"

namespace nyx::agent {
namespace auto_delegation {
namespace {

// Above the highest rule score, 0.88, and the boost cap of 0.90, so naming an agent outweighs a
// match by topic.
constexpr float kAutoDelegationExplicitScore = 0.96f;
// Counted in bytes: room for 120 ASCII letters, but only 40 Chinese characters of three bytes
// each.
constexpr std::size_t kAutoDelegationHeadBytes = 120;

bool is_delegation_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
// Hyphen and underscore belong to the word, so "review" does not stand alone inside "code-review".
bool is_delegation_word_char(char c) { return is_delegation_ascii_alnum(c) || c == '-' || c == '_'; }
bool is_all_ascii_keyword(std::string_view s) {
  // The cast matters where char is signed: bytes of non-ASCII characters would be negative there
  // and pass as below 0x80.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Calls `accept(at)` for each occurrence, left to right without overlap, until
// it answers true.
template <class F>
bool any_delegation_occurrence(std::string_view text, std::string_view pattern, F accept) {
  // An empty pattern is offered once, at 0. In the loop below it would advance by zero bytes and
  // find the same place for ever.
  if (pattern.empty()) return accept(std::size_t{0});
  for (std::size_t at = text.find(pattern); at != std::string_view::npos;
       at = text.find(pattern, at + pattern.size())) {
    if (accept(at)) return true;
  }
  return false;
}

// Scores of the agents with a rule of their own.
struct AgentNameRule {
  std::string_view name;
  bool intent_words;  // contains_intent_keyword rather than contains_any
  // Must be lower case, because they are compared with a lowercased prompt.
  std::vector<std::string_view> keywords;
  float score;
};

// The first four rules match inside words, so "designed" counts for "plan". The verification rule
// matches ASCII keywords as whole words, which is why it lists each inflected form.
const std::array<AgentNameRule, 5>& agent_name_rules() {
  static const std::array<AgentNameRule, 5> rules{{
      {"plan", false, {"plan", "design", "architecture", "规划", "设计", "架构"}, 0.82f},
      {"review", false, {"review", "security", "regression", "risk", "审查", "评审", "安全", "风险"}, 0.86f},
      {"explore",
       false,
       {"find", "search", "locate", "inspect", "查找", "搜索", "定位", "探索", "检查"},
       0.84f},
      {"general",
       false,
       {"general-purpose", "general purpose", "general_purpose", "multi-step", "multistep", "通用", "多步骤"},
       0.83f},
      {"verification",
       true,
       {"测试", "验证", "回归", "test", "tests", "tested", "testing", "verify", "verifies", "verified",
        "verifying", "validate", "validates", "validated", "validating", "regression", "regressions",
        "smoke"},
       0.88f},
  }};
  return rules;
}

bool any_intent_keyword(std::string_view text, const std::vector<std::string_view>& keywords) {
  return std::any_of(keywords.begin(), keywords.end(),
                     [&](std::string_view k) { return contains_intent_keyword(text, k); });
}

// The name has to equal the rule's exactly, case included. One hit earns the full score and
// further hits add nothing; an agent without a rule gets 0.
float agent_rule_score(std::string_view name, std::string_view lower_prompt) {
  for (const auto& rule : agent_name_rules()) {
    if (rule.name != name) continue;
    const bool hit = rule.intent_words ? any_intent_keyword(lower_prompt, rule.keywords)
                                       : contains_any(lower_prompt, rule.keywords);
    return hit ? rule.score : 0.0f;
  }
  return 0.0f;
}

// The spellings work in one direction: an agent named "review" answers to "code-review", but one
// named "code-review" does not answer to "review".
bool agent_answers_to(std::string_view name, std::string_view target) {
  const std::string n = text::ascii_lowercase(name);
  const std::string t = text::ascii_lowercase(target);
  if (n == t) return true;
  static constexpr std::pair<std::string_view, std::string_view> kSpellings[] = {
      {"review", "code-review"},      {"review", "code_reviewer"},    {"verification", "verify"},
      {"general", "general-purpose"}, {"general", "general_purpose"}, {"general", "generalpurpose"}};
  return std::any_of(std::begin(kSpellings), std::end(kSpellings),
                     [&](const auto& pair) { return pair.first == n && pair.second == t; });
}

// Cuts the description into pieces and counts those the prompt contains. For "review sql queries"
// and the prompt "review the queries", "review" and "queries" hit while "sql" is too short, so two
// hits give 0.74. A word that occurs twice in the description counts twice.
float agent_description_score(std::string_view lower_description, std::string_view lower_prompt) {
  static constexpr std::string_view kStopWords[] = {"task", "with", "that", "this",  "from",  "only",
                                                    "read", "code", "file", "agent", "write", "files"};
  std::size_t hits = 0;
  std::size_t start = 0;
  std::size_t pos = 0;
  const auto piece_ends = [&](std::size_t end) {
    const std::string_view piece = lower_description.substr(start, end - start);
    // The length is in bytes, so two Chinese characters, six bytes, already qualify.
    if (piece.size() >= 4 &&
        std::find(std::begin(kStopWords), std::end(kStopWords), piece) == std::end(kStopWords) &&
        contains_intent_keyword(lower_prompt, piece))
      ++hits;
  };
  while (pos < lower_description.size()) {
    // next_char moves pos past the character, so its start is kept: the piece ends before the
    // separator and the next one begins after it.
    const std::size_t at = pos;
    const char32_t c = text::next_char(lower_description, pos);
    if (!(text::is_alphanumeric(c) || c == U'_')) {
      piece_ends(at);
      start = pos;
    }
  }
  // The last piece has no separator behind it and has to be closed here.
  piece_ends(lower_description.size());
  if (hits == 0) return 0.0f;
  if (hits == 1) return 0.62f;
  if (hits == 2) return 0.74f;
  return 0.80f;
}

}  // namespace

bool contains_any(std::string_view text, const std::vector<std::string_view>& keywords) {
  return std::any_of(keywords.begin(), keywords.end(),
                     [&](std::string_view k) { return text.find(k) != std::string_view::npos; });
}

// Tries each occurrence until one stands alone: "ask review" is found in "ask review, please" but
// not in "ask reviewer". Bytes of non-ASCII characters are not word characters, so Chinese text
// may touch the pattern on either side.
bool contains_bounded(std::string_view text, std::string_view pattern) {
  return any_delegation_occurrence(text, pattern, [&](std::size_t at) {
    const std::size_t end = at + pattern.size();
    const bool before = at == 0 || !is_delegation_word_char(text[at - 1]);
    const bool after = end >= text.size() || !is_delegation_word_char(text[end]);
    return before && after;
  });
}

bool contains_intent_keyword(std::string_view text, std::string_view keyword) {
  // Chinese puts no spaces between words, so a keyword with non-ASCII characters counts wherever
  // it occurs.
  if (!is_all_ascii_keyword(keyword)) return text.find(keyword) != std::string_view::npos;
  return any_delegation_occurrence(text, keyword, [&](std::size_t at) {
    const std::size_t end = at + keyword.size();
    if (at > 0) {
      const char b = text[at - 1];
      // Together with the checks on the following character, this keeps out parts of paths and
      // file names, such as "test" in "src/test".
      if (is_delegation_word_char(b) || b == '.' || b == '/' || b == '\\') return false;
    }
    if (end < text.size()) {
      const char a = text[end];
      if (is_delegation_word_char(a) || a == '/' || a == '\\') return false;
      // A dot ends a sentence unless a letter or digit follows: "run the test." counts, "test.cpp"
      // does not.
      if (a == '.' && end + 1 < text.size() && is_delegation_ascii_alnum(text[end + 1])) return false;
    }
    return true;
  });
}

// Expects text and name in lower case, since the phrasings are. The bounds apply to the whole
// pattern, so "@review" is found after a space but not in "me@review".
bool contains_explicit_reference(std::string_view text, std::string_view name) {
  // The quoted forms hold only the opening quote; the closing one then serves as the boundary
  // after the name.
  const std::string first[] = {fmt::format("@{}", name), fmt::format("@'{}", name),
                               fmt::format("@\"{}", name), fmt::format("{} (agent)", name)};
  for (const auto& pattern : first) {
    if (contains_bounded(text, pattern)) return true;
  }
  static constexpr std::string_view kPhrasings[] = {"use {} subagent",
                                                    "use the {} subagent",
                                                    "use {} agent",
                                                    "use the {} agent",
                                                    "delegate to {}",
                                                    "ask {}",
                                                    "ask the {}",
                                                    "使用{}",
                                                    "使用 {}",
                                                    "用{}",
                                                    "用 {}"};
  for (std::string_view phrasing : kPhrasings) {
    // The phrasing is not a compile-time constant here, so fmt needs the runtime wrapper to accept
    // it.
    if (contains_bounded(text, fmt::format(fmt::runtime(phrasing), name))) return true;
  }
  return false;
}

// Pairs each lowercased alias with the agent's name as registered, which the registry lookup needs
// later. "general" has five aliases and so gives ten pairs, each alias once plain and once with
// "agent-" in front.
std::vector<std::pair<std::string, std::string>> agent_explicit_aliases(subagent::AgentDefinition agent) {
  const std::string base = text::ascii_lowercase(agent.name);
  std::vector<std::string> aliases{base};
  if (base == "general") {
    aliases.insert(aliases.end(),
                   {"general-purpose", "general_purpose", "generalpurpose", "general purpose"});
  } else if (base == "verification") {
    aliases.insert(aliases.end(), {"verify", "verifier"});
  } else if (base == "review") {
    aliases.insert(aliases.end(), {"code-review", "code_reviewer", "reviewer"});
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& alias : aliases) {
    out.emplace_back(alias, agent.name);
    out.emplace_back("agent-" + alias, agent.name);
  }
  return out;
}

std::optional<std::string> explicit_agent_target(std::string_view prompt,
                                                 const subagent::AgentRegistry& registry) {
  const std::string lower = text::to_lowercase(prompt);
  std::vector<std::pair<std::string, std::string>> pairs;
  // Takes list(), where scoring by topic takes list_visible(), so a request by name is not held to
  // the visible set.
  for (auto& agent : registry.list()) {
    auto aliases = agent_explicit_aliases(std::move(agent));
    pairs.insert(pairs.end(), std::make_move_iterator(aliases.begin()),
                 std::make_move_iterator(aliases.end()));
  }
  // The longest alias found wins, wherever it stands: "ask plan, then ask review" gives "review".
  // Aliases of equal length keep the registry's order.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (auto& [alias, name] : pairs) {
    if (contains_explicit_reference(lower, alias)) return std::move(name);
  }
  return std::nullopt;
}

std::optional<AutoDelegationTask> score_agent_for_prompt(const subagent::AgentDefinition& agent,
                                                         std::string_view prompt,
                                                         const std::optional<std::string>& explicit_target) {
  const std::string p = text::to_lowercase(prompt);
  const std::string d = text::to_lowercase(agent.description);
  const float r = agent_rule_score(agent.name, p);
  float x = 0.0f;
  // The target may be a spelling other than the agent's own name. Without a target, a direct
  // reference to the name in the prompt earns the same score.
  if (explicit_target && agent_answers_to(agent.name, *explicit_target)) {
    x = kAutoDelegationExplicitScore;
  } else if (contains_explicit_reference(p, text::to_lowercase(agent.name))) {
    x = kAutoDelegationExplicitScore;
  }
  const float s = agent_description_score(d, p);
  static const std::vector<std::string_view> kProactiveWords = {
      "change", "changed", "changes", "documentation", "docs", "fix",  "implement", "test", "review",
      "verify", "修改",    "变更",    "修复",          "实现", "测试", "审查",      "验证"};
  float score = std::max({r, x, s});
  // Needs both a description that mentions "proactive" and a prompt that speaks of a change or a
  // check. With no description hits, 0.74 + 0.16 gives about 0.90; with three or more, 0.96 is cut
  // to 0.90.
  if (d.find("proactive") != std::string::npos && any_intent_keyword(p, kProactiveWords)) {
    const float boost = std::min(std::max(s, 0.74f) + 0.16f, 0.90f);
    score = std::max({r, x, boost});
  }
  if (!(score > 0.0f)) return std::nullopt;
  // The cut moves back to a character boundary, so the short description never ends in half a
  // character. The task prompt below carries the request in full.
  const std::string_view head = prompt.substr(0, text::floor_char_boundary(prompt, kAutoDelegationHeadBytes));
  return AutoDelegationTask{
      agent.name, fmt::format("Auto-delegated to {} for: {}", agent.name, head),
      fmt::format(
          "Parent request:\n{}\n\nSpecialist role:\n{}\n\nReturn a compact result with summary, evidence, "
          "risks, and confidence. Do not ask follow-up questions.",
          prompt, agent.description),
      score};
}

}  // namespace auto_delegation

// Whitespace before the marker is skipped, but its case has to match. build_auto_delegation_plan
// does not make this check itself.
bool prompt_allows_auto_delegation(std::string_view prompt) {
  return !text::trim_start(prompt).starts_with("[synthesis]");
}

std::optional<AutoDelegationPlan> build_auto_delegation_plan(const AgentLoop& loop, std::string_view prompt) {
  using namespace auto_delegation;
  const auto& settings = loop.config.auto_delegation;
  const auto& registry = loop.config.agent_registry;
  // Answers false when the loop has no executor or the executor has no registry, so either one
  // switches delegation off.
  const auto has_tool = [&](std::string_view name) {
    return loop.tool_executor && loop.tool_executor->registry() &&
           loop.tool_executor->registry()->contains(name);
  };
  if (!settings.enabled || settings.max_tasks == 0 || !has_tool("task") || !registry) return std::nullopt;

  std::vector<AutoDelegationTask> candidates;
  // A named agent skips both the confidence minimum and the exclusion of "general". If the lookup
  // then finds no agent, the plan stays empty and topic scoring is not tried.
  if (auto target = explicit_agent_target(prompt, *registry)) {
    if (auto agent = registry->get(*target)) {
      if (auto task = score_agent_for_prompt(*agent, prompt, target)) candidates.push_back(std::move(*task));
    }
  } else {
    for (const auto& agent : registry->list_visible()) {
      if (agent.name == "general") continue;
      auto task = score_agent_for_prompt(agent, prompt, std::nullopt);
      if (task && task->score >= settings.min_confidence) candidates.push_back(std::move(*task));
    }
  }
  // Ties are broken by name, so candidates with equal scores come out in the same order whatever
  // the registry's.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.agent < b.agent;
  });
  // With max_tasks 3 and max_parallel_tasks 2 the limit is 2. A max_parallel_tasks of 0 still
  // allows one task.
  const std::size_t limit =
      settings.auto_parallel
          ? std::max<std::size_t>(1, std::min(settings.max_tasks, loop.config.max_parallel_tasks))
          : 1;
  if (candidates.size() > limit) candidates.resize(limit);
  if (candidates.empty()) return std::nullopt;
  // Several tasks need the parallel tool; without it only the best candidate stays. This has to
  // come before the reason is chosen, which depends on the final count.
  if (candidates.size() > 1 && !has_tool("parallel_task")) candidates.resize(1);
  AutoDelegationPlan plan;
  plan.reason = candidates.size() == 1 ? "high-confidence specialist match"
                                       : "multiple high-confidence independent specialist matches";
  plan.tasks = std::move(candidates);
  return plan;
}

// The score is left out: it serves only to filter and order the candidates.
json::Value task_to_args(const AutoDelegationTask& task) {
  return json::Value{{"agent", task.agent}, {"description", task.description}, {"prompt", task.prompt}};
}

}  // namespace nyx::agent
