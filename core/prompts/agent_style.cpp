/*
 * Gives each agent style its names, description and base prompt, and picks a style from the words
 * of a user's prompt. The lookups are plain switches over the enum. Detection lower-cases the
 * prompt once and scans two constant tables, phrases before single words, and the first row that
 * matches decides both the style and the confidence.
 */
#include "core/prompts/agent_style.hpp"

#include <initializer_list>
#include <span>
#include <string>

#include "base/text/case_mapping.hpp"
#include "base/text/utf8.hpp"
#include "core/prompts/code_review_prompt.hpp"
#include "core/prompts/explore_prompt.hpp"
#include "core/prompts/general_purpose_prompt.hpp"
#include "core/prompts/plan_prompt.hpp"
#include "core/prompts/verification_prompt.hpp"

namespace nyx::prompts {

std::string_view style_debug_name(AgentStyle style) {
  switch (style) {
    case AgentStyle::GeneralPurpose: return "GeneralPurpose";
    case AgentStyle::Plan: return "Plan";
    case AgentStyle::Verification: return "Verification";
    case AgentStyle::Explore: return "Explore";
    case AgentStyle::CodeReview: return "CodeReview";
  }
  // Reached only by a value that is no enumerator, such as one made by a cast. As the switch has
  // no default label, compilers can still warn when a new style is not handled.
  return "GeneralPurpose";
}

std::string_view confidence_debug_name(StyleConfidence confidence) {
  switch (confidence) {
    case StyleConfidence::High: return "High";
    case StyleConfidence::Medium: return "Medium";
    case StyleConfidence::Low: return "Low";
  }
  return "Low";
}

// Not interchangeable with style_agent_name: Plan is "planning" here but "plan" there, and
// CodeReview is "code_review" here but "review" there.
std::string_view style_mode_name(AgentStyle style) {
  switch (style) {
    case AgentStyle::GeneralPurpose: return "general";
    case AgentStyle::Plan: return "planning";
    case AgentStyle::Verification: return "verification";
    case AgentStyle::Explore: return "explore";
    case AgentStyle::CodeReview: return "code_review";
  }
  return "general";
}

std::string_view style_agent_name(AgentStyle style) {
  switch (style) {
    case AgentStyle::GeneralPurpose: return "general";
    case AgentStyle::Plan: return "plan";
    case AgentStyle::Verification: return "verification";
    case AgentStyle::Explore: return "explore";
    case AgentStyle::CodeReview: return "review";
  }
  return "general";
}

std::string_view style_description(AgentStyle style) {
  switch (style) {
    case AgentStyle::GeneralPurpose: return "General purpose coding agent for research and multi-step tasks";
    case AgentStyle::Plan: return "Read-only planning and architecture analysis agent";
    case AgentStyle::Verification: return "Adversarial verification specialist \u2014 tries to break code";
    case AgentStyle::Explore: return "Fast read-only file search and codebase exploration agent";
    case AgentStyle::CodeReview: return "Code review focused \u2014 analyzes quality and best practices";
  }
  return "";
}

std::string_view style_base_text(AgentStyle style) {
  switch (style) {
    case AgentStyle::GeneralPurpose: return kGeneralPurposePrompt;
    case AgentStyle::Plan: return kPlanPrompt;
    case AgentStyle::Verification: return kVerificationPrompt;
    case AgentStyle::Explore: return kExplorePrompt;
    case AgentStyle::CodeReview: return kCodeReviewPrompt;
  }
  return kGeneralPurposePrompt;
}

namespace {

// An initializer_list does not own its elements. The arrays behind these lists last as long as the
// namespace-scope tables they initialise; a row built inside a function and returned would dangle.
struct StyleKeywords {
  AgentStyle style;
  std::initializer_list<std::string_view> keywords;
};

// Row order is precedence, so a prompt with both "adversarial" and "create a plan" gives
// Verification. Keywords must be lower case, because they are searched for in lower-cased text.
const StyleKeywords kStylePhrases[] = {
    {AgentStyle::Verification, {"try to break", "find vulnerabilities", "adversarial", "security audit"}},
    {AgentStyle::Plan,
     {"help me plan", "help me design", "create a plan", "implementation plan", "step-by-step plan"}},
    {AgentStyle::Explore, {"find all files", "search for all", "locate all"}},
};

// Keywords also match inside longer words: "latest" contains "test" and so gives Verification. A
// short new keyword can therefore catch many unrelated prompts.
const StyleKeywords kStyleWords[] = {
    {AgentStyle::Verification, {"verify", "verification", "break", "debug", "test", "check if"}},
    {AgentStyle::Plan, {"plan", "design", "architecture", "approach"}},
    {AgentStyle::Explore, {"find", "search", "where is", "where's", "locate", "explore", "look for"}},
    {AgentStyle::CodeReview, {"review", "analyze", "assess", "quality", "best practice"}},
};

// Covers only U+4E00 to U+9FFF, so kana such as U+3042 and ideographs in the extension blocks do
// not count.
bool has_cjk_ideograph(std::string_view text) {
  for (char32_t c : text::chars(text)) {
    if (c >= 0x4E00 && c <= 0x9FFF) return true;
  }
  return false;
}

}  // namespace

std::pair<AgentStyle, StyleConfidence> detect_with_confidence(std::string_view prompt) {
  if (has_cjk_ideograph(prompt)) return {AgentStyle::GeneralPurpose, StyleConfidence::Low};
  const std::string lower = text::to_lowercase(prompt);
  // The order of the table wins over the order in the prompt: "review this plan" gives Plan, whose
  // row comes before CodeReview. The returned pointer refers to a constant table and stays valid
  // after the call.
  auto first_hit = [&](std::span<const StyleKeywords> table) -> const StyleKeywords* {
    for (const auto& row : table) {
      for (std::string_view k : row.keywords) {
        if (lower.find(k) != std::string::npos) return &row;
      }
    }
    return nullptr;
  };
  if (const auto* row = first_hit(kStylePhrases)) return {row->style, StyleConfidence::High};
  if (const auto* row = first_hit(kStyleWords)) return {row->style, StyleConfidence::Medium};
  return {AgentStyle::GeneralPurpose, StyleConfidence::Low};
}

}  // namespace nyx::prompts
