/*
 * Turns the outcome of an executed tool call into a memory item and announces it once it is
 * stored. A nonzero exit code makes a failure memory; a success is kept only if it has output, the
 * tool is not a plain lookup and the memory does not extract with a model itself. Prompt and
 * output are shortened before they go into the item. Storing is best effort: an error is logged
 * and the tool call goes on, while cancellation is passed up.
 */
#include "core/agent/tool_memory_runtime.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <utility>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/text/ascii_case.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"
#include "core/events/run_event_send.hpp"
#include "core/memory/agent_memory.hpp"

namespace nyx::agent {

namespace {

constexpr std::string_view kToolMemoryLogTarget = "nyx_code_core::agent::tool_memory_runtime";
// Both limits count characters, not bytes, and leave out the truncation note added after the cut.
constexpr std::size_t kMemoryPromptChars = 1200;
constexpr std::size_t kMemoryOutputChars = 2400;

constexpr std::array<std::string_view, 9> kLookupTools = {
    "ls",
    "read",
    "grep",
    "glob",
    "web_fetch",
    "web_search",
    "code_symbols",
    "code_navigation",
    "code_diagnostics",
};

// One call's outcome: a failure to avoid, or a success pattern to reuse.
memory::MemoryItem outcome_item(const std::string& tool_name, const std::string& output, bool failed,
                                const std::string& prompt) {
  // The shortened strings serve both the item's text and its metadata, so neither can grow with a
  // large output.
  const std::string short_prompt = compact_for_memory(prompt, kMemoryPromptChars);
  const std::string short_output = compact_for_memory(output, kMemoryOutputChars);
  if (failed) {
    auto item = memory::MemoryItem::create(fmt::format("Failure: {}\nError: {}\nAttempted tools: {}",
                                                       short_prompt, short_output, tool_name))
                    .with_importance(0.9f);
    item.memory_type = memory::MemoryType::Episodic;
    return std::move(item)
        .with_tag("failure")
        .with_tag("avoid")
        .with_metadata("prompt", short_prompt)
        .with_metadata("error", short_output)
        .with_tag(tool_name);
  }
  auto item = memory::MemoryItem::create(
                  fmt::format("Success: {}\nTools: {}\nResult: {}", short_prompt, tool_name, short_output))
                  .with_importance(0.8f);
  item.memory_type = memory::MemoryType::Procedural;
  return std::move(item)
      .with_tag("success")
      .with_tag("pattern")
      .with_metadata("prompt", short_prompt)
      .with_metadata("tools", tool_name)
      .with_tag(tool_name);
}

}  // namespace

// The head is a prefix of the trimmed text, so equal sizes mean that nothing was cut. With a limit
// of 3, "  abcd " is trimmed to "abcd" and becomes "abc" plus the note, so the result can be
// longer than the limit.
std::string compact_for_memory(std::string_view text, std::size_t max_chars) {
  const std::string_view trimmed = text::trim(text);
  const std::string_view head = text::first_chars(trimmed, max_chars);
  if (head.size() == trimmed.size()) return std::string(trimmed);
  std::string out(head);
  out += "\n... (truncated for memory)";
  return out;
}

bool is_lookup_tool(std::string_view tool_name) {
  // The list is in lower case, so "Read" matches "read"; a new entry must be in lower case too.
  const std::string lower = text::ascii_lowercase(tool_name);
  for (std::string_view lookup : kLookupTools) {
    if (lower == lookup) return true;
  }
  return false;
}

bool should_skip_success_memory(std::string_view tool_name, std::string_view output) {
  return text::trim(output).empty() || is_lookup_tool(tool_name);
}

async::Awaitable<void> remember_tool_result(std::shared_ptr<memory::AgentMemory> memory,
                                            std::string tool_name, std::string output, std::int32_t exit_code,
                                            std::string prompt,
                                            std::optional<events::AgentEventSender> event_tx) {
  if (!memory) co_return;
  const bool failed = exit_code != 0;
  // These exemptions apply to successes only: a failed lookup is still remembered, also when model
  // extraction is on.
  if (!failed && (should_skip_success_memory(tool_name, output) || memory->llm_extraction())) co_return;

  std::optional<memory::MemoryItem> stored;
  try {
    auto storing = memory->remember_item(outcome_item(tool_name, output, failed, prompt));
    stored = co_await std::move(storing);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    // Cancellation must reach the caller; swallowing it here would let a cancelled run carry on.
    if (async::is_operation_aborted(error)) throw;
    NYX_LOG(Warn, kToolMemoryLogTarget,
            fmt::format("Failed to store memory after tool execution: {}", outermost_message(error)));
  }
  if (!stored) co_return;
  // Built from the item the memory returned, not the one handed in, so the event carries the id it
  // was stored under.
  events::MemoryStored announced{stored->id, std::string(memory::memory_type_name(stored->memory_type)),
                                 stored->importance, stored->tags};
  // Outside the try block, so a failure to send is not logged as a failure to store.
  co_await events::send_run_event(std::move(event_tx), events::AgentEvent(std::move(announced)));
}

}  // namespace nyx::agent
