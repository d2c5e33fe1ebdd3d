/*
 * Turns a long history into one summary message written by the model plus as many recent messages
 * as the token budget allows. The split point is settled first, so a history that cannot be
 * divided costs no model call. Then the history is rendered as text, cut to a byte limit and sent
 * as a single user prompt, and the trimmed answer is shortened to leave room for its header. The
 * retained tail is fitted last, because its share of the budget depends on the finished summary
 * message.
 */
#include "core/compaction/compact_messages.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "async/select.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/text/trim.hpp"
#include "core/compaction/history_boundary.hpp"
#include "core/compaction/recent_retention.hpp"
#include "core/compaction/transcript.hpp"
#include "core/compaction/truncation.hpp"
#include "core/llm/token_estimation.hpp"
#include "core/prompts/render.hpp"

namespace nyx::compaction {
namespace {

constexpr std::string_view kCompactLogTarget = "nyx_code_core::compaction";
constexpr std::size_t kMinMessages = 2;
// Caps the tail before the boundary is adjusted; moving back to a tool call can still make it
// longer than 20.
constexpr std::size_t kMostRecentKept = 20;
constexpr std::size_t kMaxTranscriptBytes = 600000;
constexpr std::size_t kMaxSummaryTokens = 8000;

constexpr char kTemplate[] =
    "Summarise the conversation below into a compact context block. The summary will\n"
    "replace the older messages so the agent can continue working with full awareness\n"
    "of what has already happened.\n"
    "\n"
    "Requirements:\n"
    "- Keep the summary under 600 words.\n"
    "- Preserve the **original user goal** verbatim in a \"Goal\" section.\n"
    "- List every file that was **read, written, or modified** with a one-line note on\n"
    "  what changed.\n"
    "- List every **shell command** that was run and its outcome (success / error / output\n"
    "  snippet if important).\n"
    "- Note any **errors or failures** encountered and how they were resolved (or that\n"
    "  they are still open).\n"
    "- Note the **current state**: what has been completed and what still needs to be done.\n"
    "- Preserve the latest active user request, corrections, constraints, and immediate\n"
    "  next action precisely.\n"
    "- If the transcript already starts with a context summary, merge it into one\n"
    "  updated cumulative summary. Do not nest or repeat old summaries.\n"
    "- Do NOT include raw file contents or full command output \u2014 only summaries.\n"
    "\n"
    "Output format:\n"
    "\n"
    "## Goal\n"
    "<original user request>\n"
    "\n"
    "## Files Touched\n"
    "- `path/to/file` \u2014 <what was done>\n"
    "\n"
    "## Commands Run\n"
    "- `command` \u2192 <outcome>\n"
    "\n"
    "## Errors / Issues\n"
    "- <error> \u2192 <resolution or status>\n"
    "\n"
    "## Current State\n"
    "<what is done> / <what remains>\n"
    "\n"
    "---\n"
    "\n"
    "Conversation:\n"
    "{conversation}\n";

// Converts a token window to a transcript limit in bytes at 3 bytes a token, held between 512 and
// 600000. A window of 100 gives 512, 50000 gives 150000, and 200000 or more gives 600000.
std::size_t transcript_limit(std::size_t max_tokens) {
  // Tested before multiplying, since an unsigned product would wrap to a small limit instead of
  // reaching the cap.
  if (max_tokens > std::numeric_limits<std::size_t>::max() / 3) return kMaxTranscriptBytes;
  return std::min(std::max<std::size_t>(3 * max_tokens, 512), kMaxTranscriptBytes);
}

}  // namespace

// The array's size counts the closing NUL, which must not become part of the prompt.
const std::string_view kCompactionPromptTemplate(kTemplate, sizeof(kTemplate) - 1);

boost::asio::awaitable<std::optional<CompactedHistory>> compact_messages(
    std::string session_id, std::vector<llm::Message> messages, std::shared_ptr<llm::LlmClient> client,
    CompactionBudget budget) {
  const std::size_t n = messages.size();
  if (n < kMinMessages) {
    NYX_LOG(Debug, kCompactLogTarget,
            fmt::format("Session {} has {} messages, no compaction needed (threshold: {})", session_id, n,
                        kMinMessages));
    co_return std::nullopt;
  }
  NYX_LOG(Info, kCompactLogTarget, fmt::format("Compacting session {} with {} messages", session_id, n));
  // Half the messages, at least 1 and at most 20: 9 messages offer 4 and start at index 5, 100
  // offer 20 and start at 80.
  const std::size_t keep = std::min(std::max<std::size_t>(n / 2, 1), kMostRecentKept);
  const std::size_t split = safe_recent_start(messages, n - keep);
  // A zero split means the tail reaches back to the first message, leaving nothing older for a
  // summary to replace.
  if (split == 0) {
    NYX_LOG(Debug, kCompactLogTarget, "No safe history boundary available for compaction");
    co_return std::nullopt;
  }
  NYX_LOG(Debug, kCompactLogTarget,
          fmt::format("Compaction split: {} to summarize, {} recent", split, n - split));
  // Copied, not moved, because the transcript loop below still reads these messages.
  std::vector<llm::Message> recent(messages.begin() + static_cast<std::ptrdiff_t>(split), messages.end());

  // The whole history goes into the transcript, the recent tail included.
  std::string transcript;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) transcript += "\n\n";
    transcript += render_message_for_summary(messages[i]);
  }
  transcript = truncate_middle(transcript, transcript_limit(budget.max_tokens));
  const std::array<prompts::TemplateVar, 1> vars = {prompts::TemplateVar{"conversation", transcript}};
  std::vector<llm::Message> request = {llm::Message::user(prompts::render(kCompactionPromptTemplate, vars))};

  llm::LlmResponse response;
  try {
    auto call = client->complete(request, std::string(kCompactionSystemPrompt), {});
    response = co_await std::move(call);
  } catch (...) {
    // Cancellation passes through unchanged so that callers can tell it from a failed request;
    // other errors gain context.
    if (async::is_operation_aborted(std::current_exception())) throw;  // abandoned, not failed
    rethrow_with_context("Failed to generate conversation summary");
  }
  const std::string answer(text::trim(response.text()));
  if (answer.empty()) throw nyx::Error("Compaction model returned an empty summary");

  const std::vector<llm::Message> header_only = {llm::Message::user(std::string(kSummaryHeader))};
  const std::uint64_t header_tokens = llm::estimate_message_tokens(header_only);
  // The header shares the message budget, so its tokens come off first. A budget no larger than
  // the header gives 1 instead of wrapping below zero, and a remainder of 20000 is cut to 8000.
  const std::uint64_t limit =
      budget.message_token_limit > header_tokens
          ? std::min<std::uint64_t>(budget.message_token_limit - header_tokens, kMaxSummaryTokens)
          : 1;
  std::string summary = truncate_summary_to_token_limit(answer, limit);
  NYX_LOG(Debug, kCompactLogTarget, fmt::format("Generated summary: {} chars", summary.size()));

  llm::Message summary_message = llm::Message::user(std::string(kSummaryHeader) + summary);
  std::vector<llm::Message> kept =
      retain_recent_within_budget(summary_message, std::move(recent), budget.message_token_limit);
  CompactedHistory out;
  out.messages.reserve(kept.size() + 1);
  out.messages.push_back(std::move(summary_message));
  for (auto& m : kept) out.messages.push_back(std::move(m));
  out.summary = std::move(summary);
  NYX_LOG(Info, kCompactLogTarget,
          fmt::format("Compaction complete: {} messages -> {} messages", n, out.messages.size()));
  co_return out;
}

}  // namespace nyx::compaction
