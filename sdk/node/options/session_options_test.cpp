/*
 * Pins down how js_session_options_to_core turns a record of optional members into core options:
 * defaults, clamps, saturation, precedence between fields and exact failure texts. The records are
 * built directly in C++, so the readers of JavaScript values are not exercised. Successful cases
 * go through session_convert and refused ones through conversion_failure_of. Several tests change
 * one record step by step, so a later expectation can depend on fields set earlier in the same
 * test.
 */
#include "sdk/node/options/session_options.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/skills/skill_registry.hpp"
#include "sdk/node/options/js_failure_test_support.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::node {
namespace {

using agent_api::SessionOptions;
using prompts::PlanningMode;

// Takes the record by value, so a test can convert the same one again after changing a field. It
// also makes session_convert({}) mean an empty record, where js_session_options_to_core({}) would
// mean an absent one.
SessionOptions session_convert(JsSessionOptions in) { return js_session_options_to_core(std::move(in)); }

// The conversion runs inside the lambda so that the helper can catch what it throws; the converted
// options are dropped, as only the failure text matters.
std::string conversion_failure_of(JsSessionOptions in) {
  return test::generic_failure_reason_of([&] { session_convert(std::move(in)); });
}

// An absent argument and an empty record must give the same result.
TEST(SessionOptionsConversion, AbsentAndEmptyGiveTheCoreDefaults) {
  for (auto o : {js_session_options_to_core(std::nullopt), session_convert({})}) {
    EXPECT_EQ(o.model, std::nullopt);
    // The planning mode has a definite default, while the optional members below stay empty so
    // that "not given" remains visible to the core.
    EXPECT_EQ(o.planning_mode, PlanningMode::Auto);
    EXPECT_EQ(o.queue_config, std::nullopt);
    EXPECT_EQ(o.permission_policy, std::nullopt);
    EXPECT_EQ(o.artifact_store_limits, std::nullopt);
    EXPECT_EQ(o.retention_limits, std::nullopt);
    EXPECT_EQ(o.auto_delegation, std::nullopt);
    EXPECT_EQ(o.rl_trajectory, std::nullopt);
    EXPECT_EQ(o.prompt_slots, std::nullopt);
    // No registry at all, which differs from the empty registry that skill directories produce.
    EXPECT_EQ(o.skill_registry, nullptr);
    EXPECT_FALSE(o.auto_compact || o.goal_tracking || o.auto_save);
  }
}

// The word is matched without regard to case or outer spaces and wins over the boolean: "ON" with
// planning false is Enabled, and "auto" with false stays Auto. The boolean counts only when no
// word is given, as in the last two rows.
TEST(SessionOptionsConversion, PlanningModeWordsAndFallback) {
  struct Case {
    std::optional<std::string> mode;
    std::optional<bool> planning;
    PlanningMode expected;
  };
  const Case cases[] = {
      {" Forced ", std::nullopt, PlanningMode::Enabled}, {"ON", false, PlanningMode::Enabled},
      {"enable", std::nullopt, PlanningMode::Enabled},   {"disable", true, PlanningMode::Disabled},
      {"False", std::nullopt, PlanningMode::Disabled},   {"auto", false, PlanningMode::Auto},
      {std::nullopt, true, PlanningMode::Enabled},       {std::nullopt, false, PlanningMode::Disabled},
  };
  for (const auto& c : cases) {
    JsSessionOptions in;
    in.planning_mode = c.mode;
    in.planning = c.planning;
    // Rows without a mode show up as "-" in a failure message.
    EXPECT_EQ(session_convert(in).planning_mode, c.expected) << c.mode.value_or("-");
  }
  JsSessionOptions bad;
  // The leading space returns in the message, so the text is reported as given, not as trimmed for
  // matching.
  bad.planning_mode = " Sometimes";
  EXPECT_EQ(conversion_failure_of(bad),
            "Invalid planningMode ' Sometimes'. Must be: auto, enabled, or disabled");
}

// Durations are never refused, only bent into the unsigned 64-bit range.
TEST(SessionOptionsConversion, MillisecondsSaturate) {
  const double inf = std::numeric_limits<double>::infinity();
  const auto max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    double in;
    std::uint64_t out;
  };
  // 1.8446744073709552e19 is 2^64, one more than the largest result, so it saturates. 1e15 + 0.5
  // is exact as a double, so that row really has a fraction to cut off.
  const Case cases[] = {{1500.9, 1500},    {0.5, 0},
                        {-3, 0},           {-inf, 0},
                        {std::nan(""), 0}, {1.8446744073709552e19, max},
                        {inf, max},        {1e15 + 0.5, 1000000000000000}};
  for (const auto& c : cases) {
    JsSessionOptions in;
    // The same input goes into all three duration fields, to hold them to one rule.
    in.tool_timeout_ms = c.in;
    in.llm_api_timeout_ms = c.in;
    in.max_execution_time_ms = c.in;
    auto o = session_convert(in);
    EXPECT_EQ(o.tool_timeout_ms, c.out) << c.in;
    EXPECT_EQ(o.llm_api_timeout_ms, c.out) << c.in;
    EXPECT_EQ(o.max_execution_time_ms, c.out) << c.in;
  }
}

// Unlike durations, these counts are refused when they are not exact, and the message names the
// field.
TEST(SessionOptionsConversion, WholeCountsOfContextAndArtifacts) {
  const double inf = std::numeric_limits<double>::infinity();
  // The last value is 2^53, one above the largest count accepted.
  for (double bad : {1.5, -1.0, inf, std::nan(""), 9007199254740992.0}) {
    JsSessionOptions in;
    in.max_context_tokens = bad;
    EXPECT_EQ(conversion_failure_of(in), "maxContextTokens must be a non-negative integer") << bad;
    JsSessionOptions artifacts;
    // The first member is valid here, so the failure can only come from maxBytes. With both bad,
    // further down, maxArtifacts is the one reported, which fixes the order of the checks.
    artifacts.artifact_store_limits = JsArtifactStoreLimits{1, bad};
    EXPECT_EQ(conversion_failure_of(artifacts),
              "artifactStoreLimits.maxBytes must be a non-negative integer");
    artifacts.artifact_store_limits = JsArtifactStoreLimits{bad, bad};
    EXPECT_EQ(conversion_failure_of(artifacts),
              "artifactStoreLimits.maxArtifacts must be a non-negative integer");
  }
  JsSessionOptions zero;
  // Zero is a whole number and passes the first check; a separate one refuses it, hence "positive"
  // in the text.
  zero.max_context_tokens = 0;
  EXPECT_EQ(conversion_failure_of(zero), "maxContextTokens must be a positive integer");

  JsSessionOptions ok;
  ok.max_context_tokens = 9007199254740991.0;
  // A given 0 is kept and not mistaken for absent, while the missing artifact count becomes 256.
  ok.artifact_store_limits = JsArtifactStoreLimits{std::nullopt, 0};
  auto o = session_convert(ok);
  EXPECT_EQ(o.max_context_tokens, 9007199254740991u);
  EXPECT_EQ(o.artifact_store_limits, (agent_api::ArtifactStoreLimits{256, 0}));
  // An empty limits record still yields limits, both filled with defaults; only an absent record
  // leaves the core member empty.
  ok.artifact_store_limits = JsArtifactStoreLimits{};
  EXPECT_EQ(session_convert(ok).artifact_store_limits, (agent_api::ArtifactStoreLimits{256, 16777216}));
}

// These doubles become floats. The two thresholds are also clamped to 0 through 1, so 1.7 gives 1
// and -0.3 gives 0, while the temperature of 1.5 passes unchanged.
TEST(SessionOptionsConversion, NarrowingAndClampsKeepNaN) {
  JsSessionOptions in;
  in.temperature = 1.5;  // the core refuses it later, not here
  in.auto_compact_threshold = 1.7;
  in.auto_delegation = JsAutoDelegationOptions{.min_confidence = -0.3};
  auto o = session_convert(in);
  EXPECT_EQ(o.temperature, 1.5f);
  EXPECT_EQ(o.auto_compact_threshold, 1.0f);
  EXPECT_EQ(o.auto_delegation->min_confidence, 0.0f);

  in.temperature = 0.1;
  // NaN must come through the clamp as NaN, not as one of the bounds.
  in.auto_compact_threshold = std::nan("");
  in.auto_delegation = JsAutoDelegationOptions{.min_confidence = std::nan("")};
  o = session_convert(in);
  EXPECT_EQ(o.temperature, 0.1f);
  EXPECT_TRUE(std::isnan(*o.auto_compact_threshold));
  EXPECT_TRUE(std::isnan(o.auto_delegation->min_confidence));

  // Beyond the float range: an infinity, which the clamps then bound.
  in.temperature = 1e300;
  in.auto_compact_threshold = -1e300;
  in.auto_delegation = JsAutoDelegationOptions{.min_confidence = 1e300};
  o = session_convert(in);
  // The temperature has no clamp, so its infinity stays; the thresholds end at 0 and 1.
  EXPECT_EQ(o.temperature, std::numeric_limits<float>::infinity());
  EXPECT_EQ(o.auto_compact_threshold, 0.0f);
  EXPECT_EQ(o.auto_delegation->min_confidence, 1.0f);
}

// Zero is treated differently by field: two of these are raised to 1, while the circuit breaker
// keeps its 0.
TEST(SessionOptionsConversion, ThresholdsRaisedToOne) {
  JsSessionOptions in;
  in.duplicate_tool_call_threshold = 0;
  in.max_parallel_tasks = 0;
  in.circuit_breaker_threshold = 0;  // left for the core to refuse
  // The largest 32-bit value passes unchanged, so there is no upper cap here.
  in.max_tool_rounds = 4294967295u;
  auto o = session_convert(in);
  EXPECT_EQ(o.duplicate_tool_call_threshold, 1u);
  EXPECT_EQ(o.max_parallel_tasks, 1u);
  EXPECT_EQ(o.circuit_breaker_threshold, 0u);
  EXPECT_EQ(o.max_tool_rounds, 4294967295u);
}

// An empty delegation record is filled with defaults, while an absent one stays absent.
TEST(SessionOptionsConversion, AutoDelegationDefaultsAndOverrides) {
  JsSessionOptions in;
  in.auto_delegation = JsAutoDelegationOptions{};
  EXPECT_EQ(session_convert(in).auto_delegation, (config::AutoDelegationConfig{false, true, true, 0.72f, 4}));

  // The last member is given as 0 and comes out as 1, as max_parallel_tasks does.
  in.auto_delegation = JsAutoDelegationOptions{true, false, 0.5, 0};
  in.auto_parallel = true;
  in.manual_delegation_enabled = false;
  auto o = session_convert(in);
  EXPECT_EQ(o.auto_delegation, (config::AutoDelegationConfig{true, true, false, 0.5f, 1}));
  EXPECT_EQ(o.auto_parallel, true);
  EXPECT_EQ(o.manual_delegation_enabled, false);

  // The session-level flags alone do not bring a delegation config into being; they travel in
  // their own members.
  JsSessionOptions flags_only;
  flags_only.auto_parallel = false;
  o = session_convert(flags_only);
  EXPECT_EQ(o.auto_delegation, std::nullopt);
  EXPECT_EQ(o.auto_parallel, false);
}

// An empty record gets a default for each limit. With unbounded true the defaults fall away and
// only the limits given remain, here 10 runs. With unbounded false they apply as usual, and a
// given 0 is kept, not replaced by 2048.
TEST(SessionOptionsConversion, RetentionDefaults) {
  const auto none = std::nullopt;
  struct Case {
    JsRetentionLimits in;
    agent_api::RetentionLimits out;
  };
  const Case cases[] = {
      {{}, {64, 2048, 8388608, 8192, 512}},
      {{.unbounded = true, .max_runs_retained = 10}, {10, none, none, none, none}},
      {{.unbounded = false, .max_events_per_run = 0, .max_terminal_subagent_tasks = 3},
       {64, 0, 8388608, 8192, 3}},
  };
  for (const auto& c : cases) {
    JsSessionOptions in;
    in.retention_limits = c.in;
    EXPECT_EQ(session_convert(in).retention_limits, c.out);
  }
}

TEST(SessionOptionsConversion, LogprobsForcedOnByTopLogprobs) {
  JsSessionOptions in;
  in.llm_logprobs = false;
  EXPECT_EQ(session_convert(in).llm_logprobs, false);
  // The record still holds llm_logprobs = false from above, so this shows the count overriding an
  // explicit refusal.
  in.llm_top_logprobs = 5;
  auto o = session_convert(in);
  EXPECT_EQ(o.llm_logprobs, true);
  EXPECT_EQ(o.llm_top_logprobs, 5u);
}

// Without a path the mode is not even parsed, so "sideways" goes unnoticed; the same record fails
// once a path is set.
TEST(SessionOptionsConversion, TrajectoryNeedsAPath) {
  JsSessionOptions in;
  in.trajectory_mode = "sideways";
  in.trajectory_max_text_bytes = 3;
  EXPECT_EQ(session_convert(in).rl_trajectory, std::nullopt);

  in.trajectory_path = "/tmp/t.jsonl";
  EXPECT_EQ(conversion_failure_of(in), "trajectoryMode must be 'on' or 'off', got sideways");

  in.trajectory_mode = " OFF";
  // The cap of 3 set earlier must go, or it would win over the 0 that mode off supplies.
  in.trajectory_max_text_bytes.reset();
  auto off = session_convert(in).rl_trajectory;
  ASSERT_TRUE(off);
  EXPECT_EQ(off->mode, rl_trajectory::RlTrajectoryMode::Off);
  EXPECT_EQ(off->max_text_bytes, 0u);
  EXPECT_FALSE(off->include_messages);

  // With no mode the recording is on, which brings a cap of 1048576 bytes and includes messages.
  in.trajectory_mode.reset();
  auto on = session_convert(in).rl_trajectory;
  EXPECT_EQ(on, (rl_trajectory::RlTrajectoryConfig{"/tmp/t.jsonl", 1048576,
                                                   rl_trajectory::RlTrajectoryMode::On, true}));

  // Given values win over the defaults of the mode.
  in.trajectory_max_text_bytes = 9;
  in.trajectory_include_messages = false;
  on = session_convert(in).rl_trajectory;
  EXPECT_EQ(on->max_text_bytes, 9u);
  EXPECT_FALSE(on->include_messages);
}

// Covers both sources of skills: directories are only passed on as paths, while inline skills are
// registered during the conversion and displace the directories.
TEST(SessionOptionsConversion, InlineSkillsReplaceTheRegistry) {
  testing::TempDir dir;
  dir.write("skills/a/SKILL.md", "---\nname: from-dir\ndescription: d\n---\nbody\n");
  dir.write("plain.md", "not a directory");

  JsSessionOptions in;
  in.builtin_skills = true;
  // A missing path and a plain file are listed on purpose: neither is refused, because the
  // conversion does not open them.
  in.skill_dirs = {{(dir / "missing").string(), (dir / "plain.md").string(), (dir / "skills").string()}};
  // The directories are read when the session is built, beneath its
  // workspace root when inside it.
  auto from_dirs = session_convert(in);
  ASSERT_NE(from_dirs.skill_registry, nullptr);
  // The registry exists but lists nothing; even the valid "from-dir" skill has not been loaded.
  EXPECT_TRUE(from_dirs.skill_registry->list().empty());
  const std::vector<std::filesystem::path> dirs{dir / "missing", dir / "plain.md", dir / "skills"};
  EXPECT_EQ(from_dirs.registry_skill_dirs, dirs);

  // " one " is trimmed to "one", so the third entry has the same name as the first and replaces
  // it, content and kind alike. Two names remain from three entries.
  in.inline_skills = {
      {{" one ", "instruction", "first"}, {"two", " persona ", "p"}, {"one", "tool", "second"}}};
  auto inline_only = session_convert(in);
  EXPECT_EQ(inline_only.skill_registry->list(), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(inline_only.registry_skill_dirs.empty());
  auto one = inline_only.skill_registry->get("one");
  EXPECT_EQ(one->content, "second");
  EXPECT_EQ(one->kind, skills::SkillKind::Tool);

  // An empty list leaves the registry of the directories.
  in.inline_skills = std::vector<JsInlineSkill>{};
  EXPECT_EQ(session_convert(in).registry_skill_dirs, dirs);

  // Kinds are trimmed, as " persona " showed, but matched by case, unlike the planning words.
  in.inline_skills = {{{"x", "Instruction", "c"}}};
  EXPECT_EQ(conversion_failure_of(in),
            "unknown skill kind 'Instruction'; use 'instruction', 'persona', or 'tool'");
  in.inline_skills = {{{"  ", "tool", "c"}}};
  EXPECT_EQ(conversion_failure_of(in), "skill name must not be empty");
}

TEST(SessionOptionsConversion, AWorkerAgentListFailsAsAWhole) {
  JsSessionOptions in;
  // The valid specs on either side of the blank one do not rescue the list; once the second is
  // mended, all three arrive in order.
  in.worker_agents = {{{"a", "first"}, {"b", "  "}, {"c", "third"}}};
  EXPECT_EQ(conversion_failure_of(in), "worker agent description is required");
  in.worker_agents->at(1).description = "second";
  auto o = session_convert(in);
  ASSERT_EQ(o.worker_agents.size(), 3u);
  EXPECT_EQ(o.worker_agents[2].name, "c");
}

TEST(SessionOptionsConversion, PromptSlotsAndIdentity) {
  JsSessionOptions in;
  // An empty string is a given slot and is kept as such. One slot is enough to create
  // prompt_slots, and the others stay absent within it.
  in.guidelines = "";
  in.session_id = "s-1";
  in.principal = "p";
  in.agent_dirs = {{"/a", "/b"}};
  auto o = session_convert(in);
  ASSERT_TRUE(o.prompt_slots);
  EXPECT_EQ(o.prompt_slots->guidelines, "");
  EXPECT_EQ(o.prompt_slots->role, std::nullopt);
  EXPECT_EQ(o.prompt_slots->style, std::nullopt);
  EXPECT_EQ(o.session_id, "s-1");
  EXPECT_EQ(o.principal, "p");
  EXPECT_EQ(o.tenant_id, std::nullopt);
  EXPECT_EQ(o.agent_dirs, (std::vector<std::filesystem::path>{"/a", "/b"}));
}

}  // namespace
}  // namespace nyx::node
