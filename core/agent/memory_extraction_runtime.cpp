// Memory extraction after a finished run of a session: the gate and the
// hand-off, inline or in the background.
#include "core/agent/memory_extraction_runtime.hpp"

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "async/task.hpp"
#include "base/log.hpp"
#include "base/text/ascii_case.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/execution_state.hpp"
#include "core/agent/tool_memory_runtime.hpp"
#include "core/memory/agent_memory.hpp"

namespace nyx::agent {
namespace {

constexpr std::string_view kExtractionLogTarget = "nyx_code_core::agent::memory_extraction_runtime";
constexpr std::size_t kLongExchangeChars = 600;

constexpr std::array<std::string_view, 44> kDurableMemoryKeywords = {
    "remember", "always",  "never", "prefer", "preference", "decision",   "decided",  "root cause",
    "bug",      "fix",     "fixed", "failed", "failure",    "regression", "workflow", "convention",
    "rule",     "project", "repo",  "module", "crate",      "api",        "config",   "migration",
    "请记住",   "记住",    "记忆",  "偏好",   "决策",       "决定",       "约定",     "规范",
    "工作流",   "流程",    "失败",  "错误",   "修复",       "根因",       "项目",     "仓库",
    "配置",     "迁移",    "模块",  "接口",
};

bool tool_calls_worth_extracting(const MemoryExtractionSnapshot& snapshot) {
  if (snapshot.recent_tool_signatures.empty()) return true;
  for (const std::string& entry : snapshot.recent_tool_signatures) {
    const auto arrow = entry.rfind("=>");
    if (arrow == std::string::npos) return true;
    if (text::trim(std::string_view(entry).substr(arrow + 2)) == "error") return true;
    const auto colon = entry.find(':');
    if (colon == std::string::npos) return true;
    const std::string_view name = std::string_view(entry).substr(0, colon);
    if (name.empty() || !is_lookup_tool(name)) return true;
  }
  return false;
}

// One extraction run, its gate already passed. The model-driven extraction
// and its consolidation into the store are not part of this build: the
// single-flight permit is honoured, and each run that would extract says it
// did not.
async::Awaitable<void> extract_turn_memories_with_llm(std::shared_ptr<memory::AgentMemory> memory,
                                                      MemoryExtractionSnapshot /*snapshot*/,
                                                      std::string /*request*/, std::string /*answer*/) {
  auto permit = memory->try_begin_llm_extraction();
  if (!permit) {
    NYX_LOG(Debug, kExtractionLogTarget,
            "Skipping LLM memory extraction because another extraction is already running");
    co_return;
  }
  NYX_LOG(Warn, kExtractionLogTarget,
          "LLM memory extraction is not available in this build; this turn is not learned from");
}

}  // namespace

bool should_attempt_llm_memory_extraction(const MemoryExtractionSnapshot& snapshot, std::string_view request,
                                          std::string_view answer) {
  if (text::trim(request).empty() || text::trim(answer).empty()) return false;
  if (snapshot.tool_calls_count != 0 && tool_calls_worth_extracting(snapshot)) return true;
  std::string exchange = text::ascii_lowercase(request);
  exchange += '\n';
  exchange += text::ascii_lowercase(answer);
  if (text::char_count(exchange) >= kLongExchangeChars) return true;
  for (std::string_view keyword : kDurableMemoryKeywords) {
    if (exchange.find(keyword) != std::string::npos) return true;
  }
  return false;
}

boost::asio::awaitable<void> AgentLoop::schedule_turn_memory_extraction(
    std::shared_ptr<const ExecutionLoopState> state, std::string request, std::string answer,
    std::string /*session_id*/, std::optional<events::AgentEventSender> event_tx,
    async::CancellationToken) const {
  MemoryExtractionSnapshot snapshot = MemoryExtractionSnapshot::from_state(*state);
  std::shared_ptr<memory::AgentMemory> memory = config.memory;
  if (!memory || !memory->llm_extraction()) co_return;
  if (!should_attempt_llm_memory_extraction(snapshot, request, answer)) co_return;
  auto run = extract_turn_memories_with_llm(std::move(memory), std::move(snapshot), std::move(request),
                                            std::move(answer));
  if (!event_tx) {
    co_await std::move(run);
    co_return;
  }
  // The run does not wait for it; nothing tracks it afterwards.
  async::spawn(std::move(run)).detach();
}

}  // namespace nyx::agent
