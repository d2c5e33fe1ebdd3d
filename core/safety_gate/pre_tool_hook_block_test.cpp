/*
 * Passes one hook outcome of each kind through the normalizer and checks whether a block results
 * and with which reason.
 */
#include "core/safety_gate/pre_tool_hook_block.hpp"

#include <gtest/gtest.h>

namespace nyx::safety_gate {
namespace {

using R = hooks::HookResult;

TEST(PreToolGateResultTest, OnlyBlockingOutcomesBlock) {
  // Continue carries changed arguments here, yet the result is still nothing, so they go no
  // further.
  EXPECT_EQ(normalize_pre_tool_gate_result({R::Continue{json::Value{{"path", "/etc"}}}}), std::nullopt);
  EXPECT_EQ(normalize_pre_tool_gate_result({R::Skip{}}), std::nullopt);
  EXPECT_EQ(normalize_pre_tool_gate_result({R::Block{"no"}})->reason, "no");
  // The delay appears only in the text: Retry becomes a block, not a wait.
  EXPECT_EQ(normalize_pre_tool_gate_result({R::Retry{1000}})->reason,
            "Pre-tool hook requested retry after 1000ms, but tool-hook retries are not supported");
  EXPECT_EQ(normalize_pre_tool_gate_result({R::Escalate{"why", std::nullopt}})->reason,
            "Pre-tool hook escalated: why");
  EXPECT_EQ(normalize_pre_tool_gate_result({R::Escalate{"why", "ops"}})->reason,
            "Pre-tool hook escalated to ops: why");
}

}  // namespace
}  // namespace nyx::safety_gate
