/*
 * Pins the prompt texts, style names and detection, the assembly of a system prompt from its
 * slots, template rendering and the JSON form of the planning mode. The texts are compared with
 * golden files found under the source root. The assembly tests build much of what they expect from
 * the same constants, so they mainly check how the parts are joined, ordered and replaced.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/writer.hpp"
#include "core/prompts/agent_style.hpp"
#include "core/prompts/planning_mode.hpp"
#include "core/prompts/render.hpp"
#include "core/prompts/shared_prompt_sections.hpp"
#include "core/prompts/system_prompt_slots.hpp"
#include "testing/source_root.hpp"

namespace nyx::prompts {
namespace {

std::string golden(const std::string& name) {
  const std::string path = (testing::source_root() / "core/prompts/testdata" / (name + ".txt")).string();
  // Binary mode keeps line endings untranslated, which a byte-for-byte comparison needs.
  std::ifstream in(path, std::ios::binary);
  // A failed expectation does not stop the function, so a missing file also yields an empty string
  // and a second failure at the comparison.
  EXPECT_TRUE(in) << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Removes one line feed at most: "a\n\n" becomes "a\n", and an empty text stays empty.
std::string without_final_newline(std::string_view s) {
  return std::string(s.substr(0, s.size() - (s.ends_with('\n') ? 1 : 0)));
}

TEST(PromptTextsTest, EveryTextMatchesItsGoldenFileAndSize) {
  struct Case {
    const char* file;
    std::string_view text;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"identity", kDefaultIdentity, 180},
      {"response_format", kDefaultResponseFormat, 401},
      {"boundaries", kBoundaries, 383},
      {"general_purpose", style_base_text(AgentStyle::GeneralPurpose), 2585},
      {"plan", style_base_text(AgentStyle::Plan), 823},
      {"verification", style_base_text(AgentStyle::Verification), 1157},
      {"explore", style_base_text(AgentStyle::Explore), 673},
      {"code_review", style_base_text(AgentStyle::CodeReview), 635},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Counts UTF-8 bytes, not characters, so the dash in the general prompt adds three. The fixed
    // number also catches a text and its golden file being changed together.
    EXPECT_EQ(c.text.size(), c.bytes);
    EXPECT_EQ(std::string(c.text), golden(c.file));
  }
  // The general prompt has to begin and end with exactly these two texts, the parts that a role
  // and a response style replace in the assembly tests below.
  EXPECT_TRUE(style_base_text(AgentStyle::GeneralPurpose).starts_with(kDefaultIdentity));
  EXPECT_TRUE(style_base_text(AgentStyle::GeneralPurpose).ends_with(kDefaultResponseFormat));
}

TEST(PromptTextsTest, ModeNamesOfEachStyle) {
  EXPECT_EQ(style_mode_name(AgentStyle::Plan), "planning");
  EXPECT_EQ(style_agent_name(AgentStyle::CodeReview), "review");
  EXPECT_EQ(style_mode_name(AgentStyle::CodeReview), "code_review");
  // The escapes are the UTF-8 bytes of U+2014, written out so that the comparison also checks how
  // the description's dash is encoded.
  EXPECT_EQ(style_description(AgentStyle::Verification),
            "Adversarial verification specialist \xE2\x80\x94 tries to break code");
  EXPECT_EQ(style_debug_name(AgentStyle::GeneralPurpose), "GeneralPurpose");
}

TEST(DetectStyleTest, Table) {
  struct Case {
    const char* prompt;
    AgentStyle style;
    StyleConfidence confidence;
  };
  // Several rows hold more than one keyword to pin precedence. "help me plan the test suite" is
  // Plan because a phrase beats the word "test", while "write a test and a plan" is Verification
  // because that row comes first among the words.
  const Case cases[] = {
      {"", AgentStyle::GeneralPurpose, StyleConfidence::Low},
      {"Run a SECURITY AUDIT of the api", AgentStyle::Verification, StyleConfidence::High},
      {"help me plan the test suite", AgentStyle::Plan, StyleConfidence::High},
      {"write a test and a plan", AgentStyle::Verification, StyleConfidence::Medium},
      {"review this plan", AgentStyle::Plan, StyleConfidence::Medium},
      {"please review main.cpp", AgentStyle::CodeReview, StyleConfidence::Medium},
      {"use the latest compiler", AgentStyle::Verification, StyleConfidence::Medium},
      {"where's the parser", AgentStyle::Explore, StyleConfidence::Medium},
      {"locate all callers", AgentStyle::Explore, StyleConfidence::High},
      {"add a greeting", AgentStyle::GeneralPurpose, StyleConfidence::Low},
      // Any ideograph exits early, whatever else is there.
      {"security audit \xE4\xB8\xAD", AgentStyle::GeneralPurpose, StyleConfidence::Low},
      // Kana only does not take that exit.
      {"\xE3\x81\x82 security audit", AgentStyle::Verification, StyleConfidence::High},
      // Full lower-casing: U+0130 becomes "i" and a combining dot, so no "verify".
      {"VER\xC4\xB0"
       "FY",
       AgentStyle::GeneralPurpose, StyleConfidence::Low},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    const auto [style, confidence] = detect_with_confidence(c.prompt);
    // Comparing names instead of enumerators makes a failure print readable words.
    EXPECT_EQ(style_debug_name(style), style_debug_name(c.style));
    EXPECT_EQ(confidence_debug_name(confidence), confidence_debug_name(c.confidence));
  }
}

TEST(BuildWithStyleTest, NoSlotsIsBaseBlankLineBoundaries) {
  const SystemPromptSlots none;
  for (AgentStyle s : {AgentStyle::GeneralPurpose, AgentStyle::Plan, AgentStyle::Verification,
                       AgentStyle::Explore, AgentStyle::CodeReview}) {
    // Both texts lose their final line feed before joining, so exactly one blank line separates
    // them and the result ends without a line feed.
    EXPECT_EQ(none.build_with_style(s),
              without_final_newline(style_base_text(s)) + "\n\n" + without_final_newline(kBoundaries));
  }
  // With no style set in the slots, build() falls back to the general one.
  EXPECT_EQ(none.build(), none.build_with_style(AgentStyle::GeneralPurpose));
  SystemPromptSlots fixed;
  fixed.style = AgentStyle::Explore;
  EXPECT_EQ(fixed.build(), none.build_with_style(AgentStyle::Explore));
  // The argument decides, not the slots' own style.
  EXPECT_EQ(fixed.build_with_style(AgentStyle::Plan), none.build_with_style(AgentStyle::Plan));
}

TEST(BuildWithStyleTest, RoleReplacesTheGeneralIdentityAndPrecedesOtherStyles) {
  SystemPromptSlots slots;
  // The trailing dots tell the two treatments apart. The general style works the role into a
  // sentence and reduces them to one full stop; the other styles put the role in its own paragraph
  // and keep all three.
  slots.role = "You are Rex, a build doctor...";
  // The opening comes out as a single line, although kGeneralPurposePrompt wraps it over three.
  const std::string general = slots.build_with_style(AgentStyle::GeneralPurpose);
  EXPECT_TRUE(
      general.starts_with("You are Rex, a build doctor. You operate in an agentic loop: inspect, act with "
                          "tools, observe results, and "
                          "continue until the user's request is genuinely complete.\n## Core Behaviour\n"))
      << general;
  EXPECT_EQ(general.find("You are NYX Vure"), std::string::npos);

  const std::string explore = slots.build_with_style(AgentStyle::Explore);
  EXPECT_EQ(explore,
            "You are Rex, a build doctor...\n\n" + SystemPromptSlots{}.build_with_style(AgentStyle::Explore));
}

TEST(BuildWithStyleTest, ResponseStyleGuidelinesAndExtraComeAfterTheBoundaries) {
  SystemPromptSlots slots;
  slots.response_style = "Terse.";
  const std::string verification = slots.build_with_style(AgentStyle::Verification);
  EXPECT_EQ(verification, SystemPromptSlots{}.build_with_style(AgentStyle::Verification) +
                              "\n\n## Response Format\n\nTerse.");

  const std::string general = slots.build_with_style(AgentStyle::GeneralPurpose);
  // First and last occurrence being equal means the heading is there once, so the built-in section
  // was replaced and not followed by a second. The check below rules out that both searches found
  // nothing.
  EXPECT_EQ(general.find("## Response Format"), general.rfind("## Response Format"));
  EXPECT_TRUE(general.ends_with(without_final_newline(kBoundaries) + "\n\n## Response Format\n\nTerse."));
  // Shows that cutting out the built-in section leaves one blank line before the boundaries, with
  // no leftover gap.
  EXPECT_NE(general.find("or TODO stubs remain unless the user requested them.\n\n## Boundaries"),
            std::string::npos);

  slots.role = "R";
  slots.guidelines = "G\n";
  slots.extra = "";  // present, so it still adds a part
  const std::string all = slots.build_with_style(AgentStyle::CodeReview);
  // The tail "G\n\n\n" is the guidelines' own line feed, which is kept, plus the two of the
  // separator before the empty extra part.
  EXPECT_EQ(all, "R\n\n" + without_final_newline(style_base_text(AgentStyle::CodeReview)) + "\n\n" +
                     without_final_newline(kBoundaries) +
                     "\n\n## Response Format\n\nTerse.\n\n## Guidelines\n\nG\n\n\n");
}

TEST(RenderTest, FillsPairsInOrder) {
  const TemplateVar step[] = {{"step_num", "2"}, {"description", "build"}};
  EXPECT_EQ(render("Execute step {step_num}: {description}\n", step), "Execute step 2: build\n");
  // Pairs are applied one after another to the whole text: {a} becomes <{b}>, then the second pair
  // turns that into <B>. The unknown {c} and the differently cased {A} stay, and {{a}} is no
  // escape, as its inner part is still filled.
  const TemplateVar chained[] = {{"a", "<{b}>"}, {"b", "B"}};
  EXPECT_EQ(render("{a} {c} {{a}} {A}", chained), "<B> {c} {<B>} {A}");
  // A value that contains its own placeholder is not searched again by the same pair, so rendering
  // ends instead of growing forever.
  const TemplateVar self[] = {{"x", "{x}{x}"}};
  EXPECT_EQ(render("{x}-{x}", self), "{x}{x}-{x}{x}");
}

TEST(PlanningModeTest, JsonForms) {
  for (PlanningMode m : {PlanningMode::Auto, PlanningMode::Disabled, PlanningMode::Enabled}) {
    std::string out;
    json::Writer w(out);
    write_planning_mode(w, m);
    EXPECT_EQ(out, "\"" + std::string(planning_mode_name(m)) + "\"");
    EXPECT_EQ(planning_mode_from_json(json::parse(out)), m);
  }
  EXPECT_EQ(planning_mode_from_json(json::parse(R"({"Enabled":null})")), PlanningMode::Enabled);
  // A wrongly cased name and a value of the wrong type must both surface as json::Error, so
  // callers need only one handler.
  EXPECT_THROW(planning_mode_from_json(json::parse(R"("enabled")")), json::Error);
  EXPECT_THROW(planning_mode_from_json(json::parse("1")), json::Error);
}

}  // namespace
}  // namespace nyx::prompts
