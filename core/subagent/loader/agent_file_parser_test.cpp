/*
 * Checks how agent definitions are read from markdown with YAML front matter and from plain YAML
 * text. Inputs are inline strings; results are compared field by field or, for refused input, by
 * error message. One helper flattens a rule list into strings and the other turns a thrown Error
 * into its text. The expected review prompt and general policy come from the kind code itself, so
 * changing those needs no change here, while the literal step limit does.
 */
#include "core/subagent/loader/agent_file_parser.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "core/subagent/kind_prompts.hpp"
#include "core/subagent/loader/tool_lists.hpp"
#include "core/subagent/worker_agent_kind.hpp"

namespace nyx::subagent::loader {
namespace {

using permissions::PermissionDecision;

std::vector<std::string> rules(const std::vector<permissions::PermissionRule>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.rule());
  return out;
}

// A parse that unexpectedly succeeds yields "no error", which then mismatches the expected message
// instead of passing silently. Exceptions other than Error escape and fail the test.
std::string error_of(std::string_view md) {
  try {
    parse_agent_md(md);
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(AgentFileParserTest, ToolListsBecomeAllowOnlyPolicies) {
  // The quoted list splits at its commas into four pieces. Trimming empties the third, which is
  // dropped, so three rules remain.
  AgentDefinition d = parse_agent_md(
      "---\nname: scout\ndescription: Looks\ntools: \" Read, Grep, , Glob \"\n---\n\nFind things.\n");
  EXPECT_EQ(rules(d.permissions.allow), (std::vector<std::string>{"read(*)", "grep(*)", "glob(*)"}));
  EXPECT_TRUE(d.permissions.deny.empty());
  EXPECT_EQ(d.permissions.default_decision, PermissionDecision::Deny);
  EXPECT_EQ(d.confirmation_inheritance, ConfirmationInheritance::AutoApprove);
  // Without a kind no default step limit is filled in; the review case below gets 25.
  EXPECT_FALSE(d.max_steps);
  EXPECT_EQ(d.prompt, "Find things.");

  // The kind supplies the step limit and, as the body is empty, the prompt. Its own permissions
  // are replaced by the tools list, hence the equality with the kindless definition.
  AgentDefinition review =
      parse_agent_md("---\nname: scout\ndescription: Looks\nkind: review\ntools: Read, Grep, , Glob\n---\n");
  EXPECT_EQ(review.permissions, d.permissions);
  EXPECT_EQ(review.max_steps, 25u);
  EXPECT_EQ(review.prompt, std::string(kReviewPrompt));

  // With a denied list alone the kind's policy stays as the base, and the new deny rule goes after
  // those already there.
  AgentDefinition denied =
      parse_agent_md("---\nname: g\ndescription: d\nkind: general\ndisallowedTools: [Bash]\n---\n");
  auto expected = default_permissions(WorkerAgentKind::General);
  expected.deny.emplace_back("bash(*)");
  EXPECT_EQ(denied.permissions, expected);
  EXPECT_EQ(denied.confirmation_inheritance, ConfirmationInheritance::AutoApprove);

  EXPECT_FALSE(parse_agent_md("---\nname: a\ndescription: d\n---\nbody").confirmation_inheritance);
  // A number is neither a string nor a sequence, so it counts as an empty list and adds no allow
  // rule.
  EXPECT_TRUE(parse_agent_md("---\nname: a\ndescription: d\ntools: 5\n---\n").permissions.allow.empty());
  EXPECT_EQ(rules(parse_agent_md("---\nname: a\ndescription: d\ntools: [3, Write]\n---\n").permissions.allow),
            (std::vector<std::string>{"write(*)"}));
  // An explicit prompt beats the body.
  EXPECT_EQ(parse_agent_md("---\nname: a\ndescription: d\nkind: custom\nprompt: mine\n---\nbody").prompt,
            "mine");
}

TEST(AgentFileParserTest, ToolNamesToRules) {
  // Known tools match whatever their case and come out lowered. Unknown names and names with a
  // parenthesis keep their case.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" Bash ", "bash(*)"},
      {"*", "*"},
      {"parallel-task", "parallel_task(*)"},
      {"WebSearchTool", "WebSearchTool(*)"},
      {"Bash(git:*)", "Bash(git:*)"},
      {"LS", "ls(*)"},
  };
  for (const auto& [name, rule] : cases) EXPECT_EQ(tool_name_to_permission(name), rule) << name;
}

TEST(AgentFileParserTest, MarkdownSplitAndFailures) {
  // Text before the first marker is ignored; the body keeps further markers.
  AgentDefinition d = parse_agent_md("intro\n---\nname: a\ndescription: d\n---\nfirst\n---\nsecond\n");
  // Trimming the body removes the last newline but not the inner marker.
  EXPECT_EQ(d.prompt, "first\n---\nsecond");

  // Whole messages are compared, so rewording one in the parser breaks its row. The blank name
  // appears with and without a kind because both forms must refuse it.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"---\nname: a\n", "Invalid markdown format: missing YAML frontmatter"},
      {"---\n---\n", "Failed to parse agent frontmatter: missing field `name`"},
      {"---\nname: '  '\ndescription: d\n---\n", "Agent name is required"},
      {"---\nname: '  '\ndescription: d\nkind: plan\n---\n", "Agent name is required"},
      {"---\nname: a\ndescription: d\nkind: Explore\n---\n",
       "Failed to parse worker frontmatter: unknown variant `Explore`, expected one of `explore`, "
       "`read-only`, "
       "`read_only`, `readonly`, `plan`, `planner`, `general`, `implementation`, `implementer`, "
       "`verification`, "
       "`verifier`, `verify`, `code-review`, `review`, `reviewer`, `custom`"},
      {"---\nname: a\ndescription: d\nhidden: yes\n---\n",
       "Failed to parse agent frontmatter: invalid type: string \"yes\", expected a boolean"},
      {"---\nname: a\ndescription: d\nmax_steps: 5.0\n---\n",
       "Failed to parse agent frontmatter: invalid type: floating point `5.0`, expected u64"},
      {"---\nname: a\ndescription: d\nconfirmation_inheritance: always\n---\n",
       "Failed to parse agent frontmatter: unknown variant `always`, expected one of `auto_approve`, "
       "`deny_on_ask`, `inherit_parent`"},
  };
  for (const auto& [md, message] : cases) EXPECT_EQ(error_of(md), message) << md;
  // A model has to be a mapping, so a bare string is refused. Matching a fragment leaves the rest
  // of the message free to change.
  EXPECT_NE(error_of("---\nname: a\ndescription: d\nmodel: gpt\n---\n").find("invalid type: string \"gpt\""),
            std::string::npos);
  EXPECT_NE(error_of("---\nname: [\n---\n").find("Failed to parse agent frontmatter: "), std::string::npos);
}

TEST(AgentFileParserTest, YamlFilesReadBothShapes) {
  // The unknown key "colour" is accepted and ignored.
  AgentDefinition d = parse_agent_yaml(
      "name: a\ndescription: d\ncolour: blue\nnative: true\ntool_free: true\n"
      "model: {model: m1, provider: p}\nmax_steps: 7\nconfirmation_inheritance: deny_on_ask\n"
      "permissions: {allow: [read], default_decision: deny}\n");
  EXPECT_TRUE(d.native);
  EXPECT_TRUE(d.tool_free);
  EXPECT_EQ(d.model->model_ref(), "p/m1");
  EXPECT_EQ(d.max_steps, 7u);
  EXPECT_EQ(d.confirmation_inheritance, ConfirmationInheritance::DenyOnAsk);
  // Rules under "permissions" are kept as written: "read" stays "read", where a tools list would
  // give "read(*)".
  EXPECT_EQ(rules(d.permissions.allow), (std::vector<std::string>{"read"}));
  EXPECT_EQ(d.permissions.default_decision, PermissionDecision::Deny);
}

}  // namespace
}  // namespace nyx::subagent::loader
