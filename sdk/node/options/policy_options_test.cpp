/*
 * Tests how policy and queue options read from JavaScript become core settings. The cases cover
 * the spelling of option words, the defaults for absent fields, the precedence between overlapping
 * fields and the exact error texts. They call the converters directly with filled structs, so no
 * JavaScript engine is needed.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/node/options/confirmation_policy_options.hpp"
#include "sdk/node/options/js_failure_test_support.hpp"
#include "sdk/node/options/lane_words.hpp"
#include "sdk/node/options/permission_policy_options.hpp"
#include "sdk/node/options/queue_config_options.hpp"

namespace nyx::node {
namespace {

using permissions::PermissionDecision;
using permissions::TimeoutAction;
using queue::SessionLane;
using queue::TaskHandlerMode;

TEST(OptionWords, LaneAndHandlerModeEchoTheTextAsWritten) {
  // Blanks, the tab and the capital are removed before comparing, so this is "query".
  EXPECT_EQ(parse_lane(" Query\t"), SessionLane::Query);
  EXPECT_EQ(parse_lane("GENERATE"), SessionLane::Generate);
  EXPECT_EQ(parse_handler_mode("EXTERNAL"), TaskHandlerMode::External);
  EXPECT_EQ(parse_handler_mode(" hybrid "), TaskHandlerMode::Hybrid);
  // "prompt" is the lane library's id of Generate, not a lane word.
  EXPECT_EQ(test::generic_failure_reason_of([] { parse_lane(" Prompt"); }),
            "Invalid lane ' Prompt'. Must be: control, query, execute, or generate");
  // A prefix of a valid word is not enough; the whole word has to match.
  EXPECT_EQ(test::generic_failure_reason_of([] { parse_handler_mode("Extern"); }),
            "Invalid handler mode 'Extern'. Must be: internal, external, or hybrid");
}

TEST(OptionWords, TimeoutActionEchoesTheNormalisedWord) {
  // An absent action is not an error but means Reject.
  EXPECT_EQ(parse_timeout_action(std::nullopt), TimeoutAction::Reject);
  // Hyphen, underscore and no separator at all are expected to name the same action, in either
  // case.
  EXPECT_EQ(parse_timeout_action(" AUTO-approve "), TimeoutAction::AutoApprove);
  EXPECT_EQ(parse_timeout_action("AutoApprove"), TimeoutAction::AutoApprove);
  // The quoted word shows the normalisation at work: blanks gone, letters lowered, hyphen turned
  // into an underscore.
  EXPECT_EQ(test::generic_failure_reason_of([] { parse_timeout_action(" Auto-Approved "); }),
            "Invalid confirmation timeoutAction 'auto_approved'. Must be: reject or auto_approve");
  EXPECT_EQ(test::generic_failure_reason_of([] { parse_timeout_action("approve"); }),
            "Invalid confirmation timeoutAction 'approve'. Must be: reject or auto_approve");
}

TEST(PermissionPolicyOption, RulesDecisionAndEnabledFlag) {
  // The values fill the struct in member order: deny, allow, ask, default decision, enabled.
  auto p = js_permission_policy_to_core({{{"Bash(rm:*)"}}, {{"Read", "Grep"}}, std::nullopt, " Deny", false});
  // ASSERT stops the test here on a wrong size, so that deny[0] below is not read from an empty
  // list.
  ASSERT_EQ(p.deny.size(), 1u);
  EXPECT_EQ(p.deny[0].rule(), "Bash(rm:*)");
  EXPECT_EQ(p.allow.size(), 2u);
  EXPECT_TRUE(p.ask.empty());
  EXPECT_EQ(p.default_decision, PermissionDecision::Deny);
  // Disabled keeps its rules and allows everything.
  EXPECT_FALSE(p.enabled);
  // The default decision is Deny and the allow list names only Read and Grep, so the expected
  // Allow has to come from the disabled flag.
  EXPECT_EQ(p.check("Bash", json::Value{{"command", "rm -rf /"}}), PermissionDecision::Allow);

  // With nothing given, the converter's own fallbacks apply: "ask" and enabled.
  auto defaults = js_permission_policy_to_core({});
  EXPECT_EQ(defaults.default_decision, PermissionDecision::Ask);
  EXPECT_TRUE(defaults.enabled);
  // The normalised word, unlike the lane messages.
  EXPECT_EQ(
      test::generic_failure_reason_of([] { js_permission_policy_to_core({.default_decision = " Maybe "}); }),
      "Invalid permission defaultDecision 'maybe'. Must be: allow, deny, or ask");
}

TEST(ConfirmationPolicyOption, StartsFromTheDefaultsAndParsesLanes) {
  // Only the time-out is given, so the other three checks pin the defaults it must leave alone.
  auto timeout_only = js_confirmation_policy_to_core({.default_timeout_ms = 5000});
  EXPECT_FALSE(timeout_only.enabled);
  EXPECT_EQ(timeout_only.default_timeout_ms, 5000u);
  EXPECT_EQ(timeout_only.timeout_action, TimeoutAction::Reject);
  EXPECT_TRUE(timeout_only.yolo_lanes.empty());

  auto lanes = js_confirmation_policy_to_core(
      {.enabled = true, .timeout_action = "auto_approve", .yolo_lanes = {{"query", "Query", "execute"}}});
  EXPECT_TRUE(lanes.enabled);
  // No time-out was given in this call, so the default of 30000 must remain.
  EXPECT_EQ(lanes.default_timeout_ms, 30000u);
  EXPECT_EQ(lanes.timeout_action, TimeoutAction::AutoApprove);
  // The lanes form a set: "query" and "Query" are one lane, so three words leave two entries.
  EXPECT_EQ(lanes.yolo_lanes, (std::set<SessionLane>{SessionLane::Query, SessionLane::Execute}));

  // A list that is given but empty is valid and yields no lanes.
  EXPECT_TRUE(js_confirmation_policy_to_core({.yolo_lanes = std::vector<std::string>{}}).yolo_lanes.empty());
  // One bad word fails the whole policy, even after a good one.
  EXPECT_EQ(test::generic_failure_reason_of([] {
              js_confirmation_policy_to_core({.yolo_lanes = {{"query", "bash"}}});
            }),
            "Invalid lane 'bash'. Must be: control, query, execute, or generate");
  // The action is parsed even when nothing else is given.
  EXPECT_EQ(
      test::generic_failure_reason_of([] { js_confirmation_policy_to_core({.timeout_action = "later"}); }),
      "Invalid confirmation timeoutAction 'later'. Must be: reject or auto_approve");
}

TEST(QueueConfigOption, FeaturesOnTopOfTheCoreDefault) {
  // One row of the table: the input, then the values expected in the core configuration. An empty
  // optional means the core field must be unset, not zero.
  struct Case {
    const char* name;
    JsSessionQueueConfig in;
    bool dlq;
    std::optional<std::uint64_t> dlq_max;
    bool metrics;
    bool alerts;
    std::optional<std::uint64_t> timeout;
  };
  // Designated initialisers have to follow the member order of JsSessionQueueConfig, which is why
  // enable_all_features comes after the single features although it is applied first.
  const Case cases[] = {
      {"nothing", {}, false, std::nullopt, false, false, std::nullopt},
      {"all features", {.enable_all_features = true}, true, 1000, true, true, 60000},
      // enableDlq sets the maximum to dlqMaxSize, clearing the one of all features.
      {"all features, dlq without size",
       {.enable_dlq = true, .enable_all_features = true},
       true,
       std::nullopt,
       true,
       true,
       60000},
      {"dlq with size", {.enable_dlq = true, .dlq_max_size = 7}, true, 7, false, false, std::nullopt},
      {"size without dlq", {.dlq_max_size = 7}, false, std::nullopt, false, false, std::nullopt},
      {"false never turns off",
       {.enable_dlq = false, .enable_metrics = false, .enable_alerts = false, .enable_all_features = true},
       true,
       1000,
       true,
       true,
       60000},
      {"metrics, alerts, time-out",
       {.enable_metrics = true, .enable_alerts = true, .timeout_ms = 250},
       false,
       std::nullopt,
       true,
       true,
       250},
  };
  for (const auto& c : cases) {
    // The converter takes its argument by value, so each row is copied and the const table stays
    // intact.
    auto q = js_queue_config_to_core(c.in);
    // The row's name is added to each message, since the line number is the same for all rows.
    EXPECT_EQ(q.enable_dlq, c.dlq) << c.name;
    EXPECT_EQ(q.dlq_max_size, c.dlq_max) << c.name;
    EXPECT_EQ(q.enable_metrics, c.metrics) << c.name;
    EXPECT_EQ(q.enable_alerts, c.alerts) << c.name;
    EXPECT_EQ(q.default_timeout_ms, c.timeout) << c.name;
  }
}

TEST(QueueConfigOption, ConcurrencyAndLaneHandlers) {
  auto q = js_queue_config_to_core(
      {.query_concurrency = 9,
       .execute_concurrency = 0,
       .lane_handlers = {{{"Query", {"external", std::nullopt}}, {" generate ", {"HYBRID", 5}}}}});
  // The object has no field for the control lane, so this is the core default; so is the 1 of the
  // generate lane, which was not given.
  EXPECT_EQ(q.control_max_concurrency, 2u);
  EXPECT_EQ(q.query_max_concurrency, 9u);
  // Zero is a given value and must not be mistaken for an absent one.
  EXPECT_EQ(q.execute_max_concurrency, 0u);
  EXPECT_EQ(q.generate_max_concurrency, 1u);
  ASSERT_EQ(q.lane_handlers.size(), 2u);
  // No time-out was given for this handler, so it gets 60000; the generate handler keeps its own
  // 5.
  EXPECT_EQ(q.lane_handlers.at(SessionLane::Query),
            (queue::LaneHandlerConfig{TaskHandlerMode::External, 60000}));
  EXPECT_EQ(q.lane_handlers.at(SessionLane::Generate),
            (queue::LaneHandlerConfig{TaskHandlerMode::Hybrid, 5}));

  // The handler is valid here and the lane is not; the next check swaps the two, so each message
  // has only one possible cause.
  EXPECT_EQ(test::generic_failure_reason_of([] {
              js_queue_config_to_core({.lane_handlers = {{{"prompt", {"internal"}}}}});
            }),
            "Invalid lane 'prompt'. Must be: control, query, execute, or generate");
  EXPECT_EQ(test::generic_failure_reason_of([] {
              js_queue_config_to_core({.lane_handlers = {{{"query", {"inline"}}}}});
            }),
            "Invalid handler mode 'inline'. Must be: internal, external, or hybrid");
}

}  // namespace
}  // namespace nyx::node
