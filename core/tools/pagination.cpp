/*
 * Turns a call's paging arguments into a request, then the request and the list's length into a
 * half-open window [begin, end) with the cursor for the next page. Nothing is kept between calls:
 * the cursor handed out is the window's end as decimal text, and comes back as the next offset.
 */
#include "core/tools/pagination.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/json/as_u64.hpp"
#include "base/numeric/saturating.hpp"
#include "base/text/parse_decimal.hpp"
#include "base/text/trim.hpp"

namespace nyx::tools {
namespace {

// Points into the arguments, so it is valid only as long as they are. Null means the key is
// absent; a key holding JSON null is still returned and then refused by the callers' type checks.
const json::Value* paging_argument(const json::Value& arguments, const char* key) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : &*it;
}

}  // namespace

std::variant<PageRequest, PageError> PageRequest::parse(const json::Value& arguments,
                                                        std::uint64_t default_limit,
                                                        std::uint64_t max_limit) {
  PageRequest request;
  request.requested_limit = default_limit;
  if (const auto* limit = paging_argument(arguments, "limit")) {
    const auto value = json::as_u64(*limit);
    if (!value || *value == 0) return PageError{"limit must be a positive integer"};
    request.requested_limit = *value;
  }
  if (const auto* cursor = paging_argument(arguments, "cursor")) {
    if (cursor->is_string()) {
      const auto& text = cursor->get_ref<const std::string&>();
      // Trimming only detects a blank cursor, which keeps offset 0; the untrimmed text is parsed,
      // so " 40" is refused.
      if (!text::trim(text).empty()) {
        const auto offset = text::parse_decimal_u64(text);
        if (!offset) return PageError{"cursor is invalid or expired"};
        request.offset = *offset;
      }
    } else if (const auto offset = json::as_u64(*cursor)) {
      request.offset = *offset;
    } else {
      return PageError{"cursor must be a non-negative integer string"};
    }
  }
  request.applied_limit = std::min(request.requested_limit, max_limit);
  return request;
}

std::variant<PageWindow, PageError> page_window(const PageRequest& request, std::uint64_t total) {
  if (request.offset > total) {
    return PageError{fmt::format("cursor offset {} exceeds result length {}", request.offset, total)};
  }
  // Offset 3 with the largest limit would wrap round to 2 in a plain addition; saturated, it is
  // cut to the total instead.
  const std::uint64_t end = numeric::saturating_add(request.offset, request.applied_limit);
  PageWindow window{request.offset, std::min(end, total), std::nullopt};
  // Strictly less: offset 0 and limit 200 over 200 items ends at the total, so no cursor leads to
  // an empty page.
  if (end < total) window.next_cursor = std::to_string(end);
  return window;
}

json::Value page_metadata(const PageRequest& request, std::uint64_t returned, std::uint64_t total,
                          const std::optional<std::string>& next_cursor) {
  json::Value page = json::Value::object();
  page["offset"] = request.offset;
  page["requested_limit"] = request.requested_limit;
  page["applied_limit"] = request.applied_limit;
  page["returned_items"] = returned;
  page["total_items"] = total;
  page["next_cursor"] = next_cursor ? json::Value(*next_cursor) : json::Value(nullptr);
  page["truncated"] = next_cursor.has_value();
  page["limit_clamped"] = request.requested_limit != request.applied_limit;
  return page;
}

}  // namespace nyx::tools
