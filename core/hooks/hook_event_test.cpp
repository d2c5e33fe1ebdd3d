#include "core/hooks/hook_event.hpp"

#include <gtest/gtest.h>

namespace nyx::hooks {
namespace {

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
  EXPECT_EQ(wire(IntentDetectionEvent{"", "fix it", "/w", std::nullopt}),
            R"({"session_id":"","prompt":"fix it","workspace":"/w"})");
  EXPECT_EQ(wire(IntentDetectionEvent{"", "修复", "/w", "zh"}),
            R"({"session_id":"","prompt":"修复","workspace":"/w","language_hint":"zh"})");

  EXPECT_EQ(hook_event_type_name(HookEvent{PrePromptEvent{}}.event_type()), "pre_prompt");
  EXPECT_EQ(hook_event_type_name(HookEvent{IntentDetectionEvent{}}.event_type()), "intent_detection");
  EXPECT_EQ(hook_event_type_name(HookEvent{PreContextPerceptionEvent{}}.event_type()),
            "pre_context_perception");
}

}  // namespace
}  // namespace nyx::hooks
