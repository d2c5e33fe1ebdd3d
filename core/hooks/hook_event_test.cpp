/*
 * Pins down the JSON that hook events turn into and the link between a payload's place in the
 * variant, its kind and its wire name. Records are checked by two routes: written directly, where
 * fields keep the order of to_json, and through to_value(), where keys are sorted and wrapped with
 * the event type. One test walks the kinds by index with default-built records, while the others
 * use filled records and compare exact text. The tests share no state and can run in any order.
 */
#include "core/hooks/hook_event.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace nyx::hooks {
namespace {

// Gives the text a record writes by itself, without the event wrapper or the sorting of
// to_value(). A PrePromptEvent therefore starts with session_id here, while its sorted form would
// start with message_count.
template <class R>
std::string wire(const R& record) {
  std::string out;
  json::Writer w(out);
  record.to_json(w);
  return out;
}

TEST(HookEvent, PayloadsOfTheRunPrologueInWireOrder) {
  EXPECT_EQ(wire(PrePromptEvent{"s1", "fix it", std::nullopt, 2}),
            R"({"session_id":"s1","prompt":"fix it","system_prompt":null,"message_count":2})");
  // An empty session id is still written as "", while an absent language hint becomes null;
  // neither key is dropped.
  EXPECT_EQ(wire(IntentDetectionEvent{"", "fix it", "/w", std::nullopt}),
            R"({"session_id":"","prompt":"fix it","workspace":"/w","language_hint":null})");
  EXPECT_EQ(wire(IntentDetectionEvent{"", "修复", "/w", "zh"}),
            R"({"session_id":"","prompt":"修复","workspace":"/w","language_hint":"zh"})");

  // Default-built records are enough here, since the kind depends on which alternative is held and
  // not on its fields.
  EXPECT_EQ(hook_event_type_name(HookEvent{PrePromptEvent{}}.event_type()), "pre_prompt");
  EXPECT_EQ(hook_event_type_name(HookEvent{IntentDetectionEvent{}}.event_type()), "intent_detection");
  EXPECT_EQ(hook_event_type_name(HookEvent{PreContextPerceptionEvent{}}.event_type()),
            "pre_context_perception");
}

// Expands the index pack into one event for each I, so element i holds alternative i. The braces
// value-initialise each record, which requires that payload types be default constructible, and
// the initialiser list copies the events into the vector.
template <std::size_t... I>
std::vector<HookEvent> one_of_each_kind(std::index_sequence<I...>) {
  using Payload = decltype(HookEvent::payload);
  return {HookEvent{std::variant_alternative_t<I, Payload>{}}...};
}

TEST(HookEvent, EveryKindDisplaysAsItsEventTypeAndSkillsHaveNoSession) {
  // The count must match the number of alternatives. A larger one does not compile, because
  // variant_alternative_t rejects the index, but a smaller one would quietly leave the last kinds
  // out of the loop.
  const auto events = one_of_each_kind(std::make_index_sequence<23>());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const HookEvent& e = events[i];
    EXPECT_EQ(static_cast<std::size_t>(e.event_type()), i);
    const json::Value v = e.to_value();
    EXPECT_EQ(v["event_type"], hook_event_type_name(e.event_type()));
    // ASSERT ends the test here when the payload is not an object, so the key lookup below runs
    // only on an object.
    ASSERT_TRUE(v["payload"].is_object()) << i;
    // Every field is written, absent ones as null; only skills lack a session.
    const bool skill =
        e.event_type() == HookEventType::SkillLoad || e.event_type() == HookEventType::SkillUnload;
    // Tests that the key is present, whatever its value: slots 6 and 7, the skill kinds, must lack
    // it, and the other 21 must have it.
    EXPECT_EQ(v["payload"].contains("session_id"), !skill) << hook_event_type_name(e.event_type());
  }
  // Even a filled skill record gives an empty session id, because it has no such field and
  // session_id() takes its fallback branch.
  HookEvent load{SkillLoadEvent{"git-tools", {"git"}, "1.0", std::nullopt, 17}};
  EXPECT_EQ(load.session_id(), "");
  const HookEvent end{SessionEndEvent{"s9", 1, 2, 3}};
  EXPECT_EQ(end.session_id(), "s9");
}

// Compares whole events with their exact JSON. Kinds that carry free text show two shapes: a named
// one is a plain string, as ReAct gives "re_act", while Other or Custom becomes an object with one
// key, as Other with "socratic" gives {"other":"socratic"}.
TEST(HookEvent, JsonFormOfThePayloads) {
  using RL = RateLimitType::Kind;
  using RT = ReasoningType::Kind;
  using CT = ConfirmationType::Kind;
  struct Case {
    HookEvent event;
    const char* json;
  };
  // Several rows hold edge values: -1 tokens and a loaded_at of -5 must keep their sign, and
  // 18446744073709551615, the largest 64-bit unsigned number, must keep every digit, which a trip
  // through double would lose. Empty lists stay [] and absent optionals become null.
  const Case cases[] = {
      {{GenerateStartEvent{"s", "p", std::nullopt, "openai", "m", {}}},
       R"({"event_type":"generate_start","payload":{"available_tools":[],"model_name":"m","model_provider":"openai","prompt":"p","session_id":"s","system_prompt":null}})"},
      {{PostToolUseEvent{"s", "bash", json::Value::object(), {true, "out", std::nullopt, 5}}},
       R"({"event_type":"post_tool_use","payload":{"args":{},"result":{"duration_ms":5,"exit_code":null,"output":"out","success":true},"session_id":"s","tool":"bash"}})"},
      // The file reached is for matchers only: hosts get the model's own args.
      {{PreToolUseEvent{"s", "read", {{"file_path", "docs/k"}}, "/w", {}, "secrets/k"}},
       R"({"event_type":"pre_tool_use","payload":{"args":{"file_path":"docs/k"},"recent_tools":[],"session_id":"s","tool":"read","working_directory":"/w"}})"},
      {{PrePlanningEvent{"s", "t", {}, std::nullopt}},
       R"({"event_type":"pre_planning","payload":{"available_strategies":[],"constraints":null,"session_id":"s","task_description":"t"}})"},
      {{OnErrorEvent{"s", ErrorType::Other, "e", nullptr}},
       R"({"event_type":"on_error","payload":{"context":null,"error_message":"e","error_type":"other","session_id":"s"}})"},
      {{SessionStartEvent{"s", "sys", "anthropic", "m"}},
       R"({"event_type":"session_start","payload":{"model_name":"m","model_provider":"anthropic","session_id":"s","system_prompt":"sys"}})"},
      {{SessionEndEvent{"s", -1, 4, 18446744073709551615ull}},
       R"({"event_type":"session_end","payload":{"duration_ms":18446744073709551615,"session_id":"s","total_tokens":-1,"total_tool_calls":4}})"},
      {{SkillLoadEvent{"git-tools", {"git", "gh"}, std::nullopt, "d", -5}},
       R"({"event_type":"skill_load","payload":{"description":"d","loaded_at":-5,"skill_name":"git-tools","tool_names":["git","gh"],"version":null}})"},
      {{SkillUnloadEvent{"git-tools", {}, 9}},
       R"({"event_type":"skill_unload","payload":{"duration_ms":9,"skill_name":"git-tools","tool_names":[]}})"},
      {{PostContextPerceptionEvent{"s", "find", "file", false, 1, 2, "gone"}},
       R"({"event_type":"post_context_perception","payload":{"error":"gone","facts_retrieved":1,"files_retrieved":2,"intent":"find","session_id":"s","success":false,"target_type":"file"}})"},
      {{OnSuccessEvent{"s", "tool", "did it", 3}},
       R"({"event_type":"on_success","payload":{"action_summary":"did it","action_type":"tool","duration_ms":3,"session_id":"s"}})"},
      {{PreMemoryRecallEvent{"s", "q", "facts", 10, "/w"}},
       R"({"event_type":"pre_memory_recall","payload":{"max_results":10,"memory_type":"facts","query":"q","session_id":"s","working_directory":"/w"}})"},
      {{PostMemoryRecallEvent{"s", "q", "facts", 0, true, std::nullopt}},
       R"({"event_type":"post_memory_recall","payload":{"error":null,"facts_retrieved":0,"memory_type":"facts","query":"q","session_id":"s","success":true}})"},
      {{PreReasoningEvent{"s", {RT::Other, "socratic"}, "why", std::nullopt}},
       R"({"event_type":"pre_reasoning","payload":{"hints":null,"problem_statement":"why","reasoning_type":{"other":"socratic"},"session_id":"s"}})"},
      {{PreReasoningEvent{"s", {RT::ReAct, {}}, "why", std::vector<std::string>{"h"}}},
       R"({"event_type":"pre_reasoning","payload":{"hints":["h"],"problem_statement":"why","reasoning_type":"re_act","session_id":"s"}})"},
      {{PostReasoningEvent{"s", {RT::TreeOfThoughts, {}}, "so", 4, false, "stuck"}},
       R"({"event_type":"post_reasoning","payload":{"conclusion":"so","error":"stuck","reasoning_type":"tree_of_thoughts","session_id":"s","steps_count":4,"success":false}})"},
      {{OnRateLimitEvent{"s", {RL::Custom, "quota"}, 500, "90%"}},
       R"({"event_type":"on_rate_limit","payload":{"current_usage":"90%","limit_type":{"custom":"quota"},"retry_after_ms":500,"session_id":"s"}})"},
      {{OnRateLimitEvent{"s", {RL::ToolExecutionLimit, {}}, 0, ""}},
       R"({"event_type":"on_rate_limit","payload":{"current_usage":"","limit_type":"tool_execution_limit","retry_after_ms":0,"session_id":"s"}})"},
      {{OnConfirmationEvent{"s", {CT::CostConfirm, {}}, "spend?", std::vector<std::string>{"yes", "no"}}},
       R"({"event_type":"on_confirmation","payload":{"confirmation_type":"cost_confirm","message":"spend?","options":["yes","no"],"session_id":"s"}})"},
      {{OnConfirmationEvent{"s", {CT::Custom, "legal"}, "ok?", std::nullopt}},
       R"({"event_type":"on_confirmation","payload":{"confirmation_type":{"custom":"legal"},"message":"ok?","options":null,"session_id":"s"}})"},
      {{IntentDetectionEvent{"s", "p", "/w", std::nullopt}},
       R"({"event_type":"intent_detection","payload":{"language_hint":null,"prompt":"p","session_id":"s","workspace":"/w"}})"},
  };
  // The match is on text, so key order, spacing and number format all count. EXPECT lets the later
  // rows run after a mismatch.
  for (const Case& c : cases) EXPECT_EQ(json::to_string(c.event.to_value()), c.json);
}

}  // namespace
}  // namespace nyx::hooks
