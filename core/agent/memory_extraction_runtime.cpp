// Memory extraction after a finished run of a session: the gate, the
// hand-off (inline or in the background) and the extraction run, which asks
// the model for durable memories and stores, merges and supersedes them.
// Nothing here fails the run: every failure is a warning and ends at most the
// extraction or the item at hand.
#include "core/agent/memory_extraction_runtime.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "async/own_cancellation.hpp"
#include "async/task.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/text/ascii_case.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"
#include "base/time/clock.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/execution_state.hpp"
#include "core/agent/tool_memory_runtime.hpp"
#include "core/llm/message.hpp"
#include "core/memory/agent_memory.hpp"
#include "core/memory_extraction/compact.hpp"
#include "core/memory_extraction/duplicate_merge.hpp"
#include "core/memory_extraction/extraction_log.hpp"
#include "core/memory_extraction/extraction_prompt.hpp"
#include "core/memory_extraction/extraction_reply.hpp"
#include "core/memory_extraction/memory_duplicates.hpp"
#include "core/memory_extraction/related_memories.hpp"
#include "core/memory_extraction/turn_transcript.hpp"

namespace nyx::agent {
namespace {

using memory_extraction::kExtractionLogTarget;

// The count covers request, joining newline and answer together, so a request of 598 characters
// with a one-character answer gives 598 + 1 + 1 = 600 and just passes.
constexpr std::size_t kLongExchangeChars = 600;
// Upper bound on the text built from request and answer that serves as the query for related
// memories.
constexpr std::size_t kRelatedQueryChars = 2000;
// Shared by both searches: the one that fills the prompt and the one that looks for a duplicate of
// each item.
constexpr std::size_t kRecallLimit = 5;
// Ceiling for the configured item count, so a larger setting cannot raise the number of items
// asked for or stored.
constexpr std::size_t kMaxItemCap = 10;

// Entries are matched as plain substrings of the lowercased exchange, so an English entry must be
// lowercase to match at all, and "api" also hits inside "rapid". The size must equal the number of
// entries: with fewer, the rest would be empty views, which find matches at position 0, and the
// gate would open for every non-blank exchange.
constexpr std::array<std::string_view, 44> kDurableMemoryKeywords = {
    "remember", "always",  "never", "prefer", "preference", "decision",   "decided",  "root cause",
    "bug",      "fix",     "fixed", "failed", "failure",    "regression", "workflow", "convention",
    "rule",     "project", "repo",  "module", "crate",      "api",        "config",   "migration",
    "请记住",   "记住",    "记忆",  "偏好",   "决策",       "决定",       "约定",     "规范",
    "工作流",   "流程",    "失败",  "错误",   "修复",       "根因",       "项目",     "仓库",
    "配置",     "迁移",    "模块",  "接口",
};

// Returns false only when each signature parses as a lookup tool's call that did not end in
// "error", such as "read:ab => ok". Whatever cannot be parsed counts as worth extracting, so a
// doubtful signature costs at most a model call and does not lose a memory.
bool tool_calls_worth_extracting(const MemoryExtractionSnapshot& snapshot) {
  if (snapshot.recent_tool_signatures.empty()) return true;
  for (const std::string& entry : snapshot.recent_tool_signatures) {
    // The last arrow separates the outcome, so an earlier one inside the call part does no harm:
    // "write:a=>b => error" still yields "error".
    const auto arrow = entry.rfind("=>");
    if (arrow == std::string::npos) return true;
    if (text::trim(std::string_view(entry).substr(arrow + 2)) == "error") return true;
    // The name ends at the first colon; later colons belong to the rest of the signature.
    const auto colon = entry.find(':');
    if (colon == std::string::npos) return true;
    const std::string_view name = std::string_view(entry).substr(0, colon);
    if (name.empty() || !is_lookup_tool(name)) return true;
  }
  return false;
}

// Logs a step's failure under `message`, unless the task itself was stopped:
// that stays a cancellation and ends the extraction.
async::Awaitable<void> warn_step_failure(std::string_view message, std::exception_ptr failure,
                                         std::optional<std::string> memory_id = std::nullopt) {
  // This has to come before the logging, or stopping the task would show up as a failed step. The
  // run's cancellation token is not consulted here: a model call ended by that token is an
  // ordinary failure and is logged.
  co_await async::throw_if_cancelled();
  if (memory_id) {
    NYX_LOG(Warn, kExtractionLogTarget, message, {"memory_id", *memory_id},
            {"error", outermost_message(failure)});
  } else {
    NYX_LOG(Warn, kExtractionLogTarget, message, {"error", outermost_message(failure)});
  }
}

// A failed search does not end the extraction. The list then stays empty, so the prompt shows no
// stored memories and the returned ids, which later limit what an item may supersede, are empty
// too.
async::Awaitable<memory_extraction::RelatedMemoryContext> related_memories_for_extraction(
    std::shared_ptr<memory::AgentMemory> memory, std::string request, std::string answer) {
  std::vector<memory::MemoryItem> recalled;
  // C++ forbids co_await inside a catch handler, so the exception is kept here and reported after
  // the block. The other awaiting steps below follow the same pattern.
  std::exception_ptr failure;
  try {
    recalled = co_await memory->recall_similar(
        memory_extraction::compact(request + "\n" + answer, kRelatedQueryChars), kRecallLimit);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_await warn_step_failure("Failed to load related memories for LLM extraction", failure);
  co_return memory_extraction::format_related_memories_for_extraction(std::move(recalled));
}

// One plain completion, not streamed and without tools, through the run's
// scoped client: the budget guard and the run's token apply.
async::Awaitable<std::string> complete_memory_extraction(std::shared_ptr<const AgentLoop> loop,
                                                         std::string prompt, std::string session_id,
                                                         async::CancellationToken cancel) {
  auto client = loop->scoped_llm_client_for_parts(session_id, std::nullopt, cancel);
  // The prompt is the only message; the fixed instructions travel separately as the system prompt,
  // and the empty last argument of the call offers no tools.
  std::vector<llm::Message> messages{llm::Message::user(std::move(prompt))};
  llm::LlmResponse response =
      co_await client->complete(messages, std::string(memory_extraction::kExtractionSystemPrompt), {});
  co_return response.text();
}

// Finds the stored memory that the item should be merged into. Both "no duplicate" and "search
// failed" come back as nullopt, so after a failed search the item is stored as a new memory
// instead of being lost. The ids it supersedes or conflicts with go into the choice as well.
async::Awaitable<std::optional<memory::MemoryItem>> similar_existing_memory(
    std::shared_ptr<memory::AgentMemory> memory, memory::MemoryItem item, std::vector<std::string> supersedes,
    std::vector<std::string> conflicts_with) {
  std::vector<memory::MemoryItem> candidates;
  std::exception_ptr failure;
  try {
    candidates = co_await memory->recall_similar(item.content, kRecallLimit);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await warn_step_failure("Failed to check extracted memory for duplicates", failure);
    co_return std::nullopt;
  }
  co_return memory_extraction::duplicate_target(std::move(candidates), supersedes, conflicts_with, item);
}

// Deletes one id at a time and goes on after a failure, so one memory that cannot be deleted does
// not keep the others. Stopping the task does end the loop, through the check in
// warn_step_failure.
async::Awaitable<void> delete_superseded_memories(std::shared_ptr<memory::AgentMemory> memory,
                                                  std::vector<std::string> ids) {
  for (std::string& id : ids) {
    std::exception_ptr failure;
    try {
      // The id is not moved here because the warning below still needs it.
      co_await memory->forget(id);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) co_await warn_step_failure("Failed to delete superseded memory", failure, std::move(id));
  }
}

// Store, merge into a duplicate, then delete what the item supersedes.
async::Awaitable<void> consolidate_extracted_memory(std::shared_ptr<memory::AgentMemory> memory,
                                                    memory_extraction::ConvertedMemory converted) {
  // These arguments are copied, not moved: the item is still needed for the merge or the store,
  // and the superseded ids for the final deletion.
  auto target = co_await similar_existing_memory(memory, converted.item, converted.supersedes,
                                                 converted.conflicts_with);
  memory::MemoryItem to_store = target ? memory_extraction::merge_duplicate_memory(
                                             std::move(*target), std::move(converted.item), time::now())
                                       : std::move(converted.item);
  std::exception_ptr failure;
  try {
    // Storing comes before deleting, so a failure or a stop between the two leaves the old
    // memories in place next to the new one, and nothing is lost.
    co_await memory->remember_item(std::move(to_store));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // What it would have replaced stays.
    co_await warn_step_failure("Failed to store extracted memory", failure);
    co_return;
  }
  co_await delete_superseded_memories(std::move(memory), std::move(converted.supersedes));
}

// One extraction run. It checks the memory service, the setting and the gate
// itself; the permit it takes is freed however the run ends, also when the
// run is dropped unfinished.
async::Awaitable<void> run_turn_memory_extraction(std::shared_ptr<const AgentLoop> loop,
                                                  MemoryExtractionSnapshot snapshot, std::string request,
                                                  std::string answer, std::string session_id,
                                                  async::CancellationToken cancel) {
  std::shared_ptr<memory::AgentMemory> memory = loop->config.memory;
  if (!memory) co_return;
  if (!memory->llm_extraction() || !should_attempt_llm_memory_extraction(snapshot, request, answer))
    co_return;
  // The permit lives in this coroutine's frame until it ends. A turn that finds it taken is
  // skipped, not queued, so its memories are not extracted later.
  auto permit = memory->try_begin_llm_extraction();
  if (!permit) {
    NYX_LOG(Debug, kExtractionLogTarget,
            "Skipping LLM memory extraction because another extraction is already running");
    co_return;
  }
  // A setting of 0 becomes 1, 5 stays 5 and 25 becomes 10. The same number goes into the prompt
  // and cuts the reply, because the model may return more than it was asked for.
  const std::size_t item_cap = std::clamp<std::size_t>(memory->llm_extraction_max_items(), 1, kMaxItemCap);

  // The text part goes into the prompt and the ids go to the conversion of each item, so both must
  // come from this one search.
  memory_extraction::RelatedMemoryContext related =
      co_await related_memories_for_extraction(memory, request, answer);
  const std::string transcript =
      memory_extraction::turn_transcript(snapshot.messages, memory->llm_extraction_max_input_chars());
  std::string prompt =
      memory_extraction::build_extraction_prompt(request, answer, transcript, related.text, item_cap);

  std::string reply;
  std::exception_ptr failure;
  try {
    reply = co_await complete_memory_extraction(loop, std::move(prompt), session_id, cancel);
  } catch (...) {
    failure = std::current_exception();
  }
  // No reply means nothing to store; returning here also releases the permit.
  if (failure) {
    co_await warn_step_failure("LLM memory extraction failed", failure);
    co_return;
  }

  std::vector<memory_extraction::ExtractedMemory> extracted;
  // Parsing does not suspend, so the handler can log and return directly, without the cancellation
  // check that the awaiting steps need.
  try {
    extracted = memory_extraction::parse_extracted_memories(reply);
  } catch (const std::exception&) {
    NYX_LOG(Warn, kExtractionLogTarget, "LLM memory extraction returned invalid JSON",
            {"error", outermost_message(std::current_exception())});
    co_return;
  }
  // The cut comes before conversion, so refused and repeated items use up places: with a cap of 5
  // and seven proposals of which the first is refused, four are left to store.
  if (extracted.size() > item_cap) extracted.resize(item_cap);

  // Normalized contents already taken from this reply. A later item that differs from an earlier
  // one only in letter case is dropped, and the first one wins.
  std::set<std::string> handled;
  for (auto& candidate : extracted) {
    // Yields nothing for an item that is refused, for example because its content is too short.
    auto converted = std::move(candidate).into_memory_item(request, session_id, related.ids);
    if (!converted) continue;
    std::string key = memory_extraction::normalize_memory_content(converted->item.content);
    if (key.empty() || !handled.insert(std::move(key)).second) continue;
    // Awaited one by one, so the duplicate search of an item runs after the earlier items have
    // been stored or given up.
    co_await consolidate_extracted_memory(memory, std::move(*converted));
  }
}

// The run, with whatever its steps did not foresee (a search past the
// matcher's bounds, say) logged instead of reaching the run it follows.
async::Awaitable<void> extract_turn_memories_with_llm(std::shared_ptr<const AgentLoop> loop,
                                                      MemoryExtractionSnapshot snapshot, std::string request,
                                                      std::string answer, std::string session_id,
                                                      async::CancellationToken cancel) {
  // Stopping the task still passes through: warn_step_failure throws again before it logs.
  std::exception_ptr failure;
  try {
    co_await run_turn_memory_extraction(std::move(loop), std::move(snapshot), std::move(request),
                                        std::move(answer), std::move(session_id), std::move(cancel));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_await warn_step_failure("LLM memory extraction failed", failure);
}

}  // namespace

// The order matters. A blank request or answer refuses even when tools were called, while a turn
// with nothing but successful lookups is not refused outright and may still pass on length or
// keywords.
bool should_attempt_llm_memory_extraction(const MemoryExtractionSnapshot& snapshot, std::string_view request,
                                          std::string_view answer) {
  if (text::trim(request).empty() || text::trim(answer).empty()) return false;
  if (snapshot.tool_calls_count != 0 && tool_calls_worth_extracting(snapshot)) return true;
  // Lowercasing touches ASCII letters only, so the bytes of the Chinese keywords stay as they are
  // and still match.
  std::string exchange = text::ascii_lowercase(request);
  // The newline keeps the end of the request and the start of the answer from forming a keyword
  // together, as "pre" and "fer" would.
  exchange += '\n';
  exchange += text::ascii_lowercase(answer);
  // Characters are counted, not bytes, so text with three-byte characters does not reach the limit
  // three times as early.
  if (text::char_count(exchange) >= kLongExchangeChars) return true;
  for (std::string_view keyword : kDurableMemoryKeywords) {
    if (exchange.find(keyword) != std::string::npos) return true;
  }
  return false;
}

// Makes the cheap checks on the caller's side, then either awaits the extraction or detaches it.
// The event sender serves only as the switch between the two; nothing is sent through it.
boost::asio::awaitable<void> AgentLoop::schedule_turn_memory_extraction(
    std::shared_ptr<const ExecutionLoopState> state, std::string request, std::string answer,
    std::string session_id, std::optional<events::AgentEventSender> event_tx,
    async::CancellationToken cancel_token) const {
  const std::shared_ptr<memory::AgentMemory>& memory = config.memory;
  if (!memory || !memory->llm_extraction()) co_return;
  // A copy of the whole history: only once an extraction may run.
  MemoryExtractionSnapshot snapshot = MemoryExtractionSnapshot::from_state(*state);
  // The run repeats this test, but failing here already saves the copy of the loop. Request and
  // answer are only viewed at this point and are moved afterwards.
  if (!should_attempt_llm_memory_extraction(snapshot, request, answer)) co_return;
  // The extraction works on its own copy of the loop, which may outlive the run.
  auto run = extract_turn_memories_with_llm(std::make_shared<const AgentLoop>(*this), std::move(snapshot),
                                            std::move(request), std::move(answer), std::move(session_id),
                                            std::move(cancel_token));
  // Without a channel the caller waits, so dropping the caller also drops the extraction and its
  // permit.
  if (!event_tx) {
    co_await std::move(run);
    co_return;
  }
  // The run does not wait for it; nothing tracks it afterwards.
  async::spawn(std::move(run)).detach();
}

}  // namespace nyx::agent
