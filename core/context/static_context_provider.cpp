/*
 * Walks the stored items once, copying them into the result until the item or the token limit
 * stops it. Order decides what is served: after an item that does not fit, later and smaller ones
 * are not tried.
 */
#include "core/context/static_context_provider.hpp"

#include <algorithm>

#include "base/numeric/saturating.hpp"
#include "base/text/char_boundary.hpp"
#include "base/text/trim.hpp"
#include "core/context/item_size.hpp"

namespace nyx::context {

namespace {

constexpr std::string_view kTruncationMarker = "\n\n[context truncated]";

// The marker is added after the cut, so the result can exceed the 4 bytes per token. The
// saturating product keeps a huge limit from wrapping round to a small one.
std::string cut_to_token_limit(std::string_view content, std::uint64_t token_limit) {
  const std::uint64_t max_bytes = numeric::saturating_mul<std::uint64_t>(token_limit, 4);
  std::string cut(text::trim_end(text::truncate_to_bytes(content, max_bytes)));
  cut += kTruncationMarker;
  return cut;
}

}  // namespace

StaticContextProvider::StaticContextProvider(std::string name, std::vector<ContextItem> items)
    : name_(std::move(name)), items_(std::move(items)) {}

boost::asio::awaitable<ContextResult> StaticContextProvider::query(ContextQuery query) {
  co_return answer(query);
}

ContextResult StaticContextProvider::answer(const ContextQuery& query) const {
  const std::uint64_t item_limit = std::max<std::uint64_t>(1, query.max_results);
  const std::uint64_t token_limit = std::max<std::uint64_t>(1, query.max_tokens);
  ContextResult result;
  result.provider = name_;

  std::uint64_t running = 0;
  for (const ContextItem& item : items_) {
    if (result.items.size() >= item_limit) break;
    const std::uint64_t size = context_item_size(item);
    running = numeric::saturating_add(running, size);
    // With items of 30 and 80 tokens and a limit of 100, running reaches 110 at the second: the
    // first stays and total_tokens remains 30.
    if (running > token_limit) {
      result.truncated = true;
      if (!result.items.empty()) break;
      ContextItem cut = item;
      cut.content = cut_to_token_limit(item.content, token_limit);
      cut.token_count = token_limit;
      result.total_tokens += token_limit;
      result.items.push_back(std::move(cut));
      break;
    }
    ContextItem taken = item;
    taken.token_count = size;
    result.total_tokens += size;
    result.items.push_back(std::move(taken));
  }
  // Leaving the loop at the item limit does not set the flag, so it is set here.
  if (items_.size() > item_limit) result.truncated = true;
  return result;
}

}  // namespace nyx::context
