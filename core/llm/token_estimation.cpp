/*
 * Estimates the size of a prompt by summing byte lengths in one saturating counter and dividing by
 * four at the very end. The public functions walk the system prompt, messages and tools, and a
 * helper adds what a content block holds. JSON values are first written out, because their compact
 * length is what counts. Rounding happens once, on the grand total.
 */
#include "core/llm/token_estimation.hpp"

#include <limits>
#include <string>
#include <variant>

#include "base/json/writer.hpp"

namespace nyx::llm {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

class Total {
 public:
  // kMax - value_ is the room left, so the comparison itself cannot wrap. A sum that would
  // overflow is pinned at kMax and stays there.
  void add(std::uint64_t n) { value_ = n > kMax - value_ ? kMax : value_ + n; }
  // Only the length counts: the text goes into one reused buffer per thread,
  // which lets go of what one large value made it grow to.
  void add_compact_json(const json::Value& v) {
    constexpr std::size_t kKeptCapacity = 64 * 1024;
    thread_local std::string text;
    text.clear();
    json::append(text, v);
    add(text.size());
    // clear() keeps the capacity, so only the swap with an empty temporary gives the memory back.
    if (text.capacity() > kKeptCapacity) std::string().swap(text);
  }
  // The total divided by 4, rounded up; (total + 3) saturates first.
  std::uint64_t tokens() const { return (value_ > kMax - 3 ? kMax : value_ + 3) / 4; }

 private:
  std::uint64_t value_ = 0;
};

void add_block(Total& total, const ContentBlock& block) {
  if (const auto* b = block.get_if<ContentBlock::Text>()) {
    total.add(b->text.size());
  } else if (const auto* b = block.get_if<ContentBlock::Image>()) {
    total.add(b->source.data.size());
  } else if (const auto* b = block.get_if<ContentBlock::ToolUse>()) {
    total.add(b->id.size());
    total.add(b->name.size());
    total.add_compact_json(b->input);
  } else if (const auto* b = block.get_if<ContentBlock::ToolResult>()) {
    total.add(b->tool_use_id.size());
    if (const auto* t = b->content.get_if<ToolResultContentField::Text>()) {
      total.add(t->text.size());
    } else {
      for (const auto& part : std::get<ToolResultContentField::Parts>(b->content.value).parts) {
        if (const auto* p = part.get_if<ToolResultContent::Text>()) {
          total.add(p->text.size());
        } else {
          total.add(std::get<ToolResultContent::Image>(part.value).source.data.size());
        }
      }
    }
  }
}

}  // namespace

std::uint64_t estimate_prompt_tokens(std::span<const Message> messages,
                                     std::optional<std::string_view> system_prompt,
                                     std::span<const ToolDefinition> tools) {
  Total total;
  if (system_prompt) total.add(system_prompt->size());
  for (const auto& m : messages) {
    total.add(m.role.size());
    // A flat charge per message: an empty user message comes to 4 + 4 = 8 bytes, hence (8 + 3) / 4
    // = 2 tokens.
    total.add(4);
    if (m.reasoning_content) total.add(m.reasoning_content->size());
    for (const auto& block : m.content) add_block(total, block);
  }
  for (const auto& t : tools) {
    total.add(t.name.size());
    total.add(t.description.size());
    total.add_compact_json(t.parameters);
    total.add(16);
  }
  return total.tokens();
}

std::uint64_t estimate_message_tokens(std::span<const Message> messages) {
  return estimate_prompt_tokens(messages, std::nullopt, {});
}

}  // namespace nyx::llm
