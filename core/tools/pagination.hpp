#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/value.hpp"

// Stateless paging of list-producing tools: a cursor is the decimal offset of
// the next item in the full list, so every call lists everything again and
// cuts its page from it.
namespace nyx::tools {

// A paging failure; the calling tool shows the text as its failed output.
struct PageError {
  std::string message;
  friend bool operator==(const PageError&, const PageError&) = default;
};

template <class T>
struct Page {
  std::vector<T> items;                    // this page, in the order of the full list
  std::optional<std::string> next_cursor;  // absent on the last page
  std::uint64_t total_items = 0;
  std::uint64_t offset = 0;
  std::uint64_t requested_limit = 0;
  std::uint64_t applied_limit = 0;

  // The description stored under the metadata key "page".
  json::Value metadata() const;
};

struct PageRequest {
  std::uint64_t offset = 0;
  std::uint64_t requested_limit = 0;  // never 0
  std::uint64_t applied_limit = 0;    // the requested limit, at most the tool's maximum

  // Reads "limit" and "cursor" from a call's arguments (anything but an
  // object has neither). The limit is checked first:
  //   "limit must be a positive integer"
  //   "cursor is invalid or expired"              a string that is no offset
  //   "cursor must be a non-negative integer string"  any other bad value
  static std::variant<PageRequest, PageError> parse(const json::Value& arguments, std::uint64_t default_limit,
                                                    std::uint64_t max_limit);

  // Cuts the page out of the full list, moving the items it keeps. An offset
  // past the end fails with "cursor offset {} exceeds result length {}"; an
  // offset equal to the length gives an empty last page.
  template <class T>
  std::variant<Page<T>, PageError> page(std::vector<T> items) const;

  friend bool operator==(const PageRequest&, const PageRequest&) = default;
};

// The members of Page::metadata for a page of `returned` items.
json::Value page_metadata(const PageRequest& request, std::uint64_t returned, std::uint64_t total,
                          const std::optional<std::string>& next_cursor);

// The end of the window and the cursor after it, or the offset error.
struct PageWindow {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::optional<std::string> next_cursor;
};
std::variant<PageWindow, PageError> page_window(const PageRequest& request, std::uint64_t total);

template <class T>
json::Value Page<T>::metadata() const {
  return page_metadata(PageRequest{offset, requested_limit, applied_limit}, items.size(), total_items,
                       next_cursor);
}

template <class T>
std::variant<Page<T>, PageError> PageRequest::page(std::vector<T> items) const {
  auto window = page_window(*this, items.size());
  if (auto* error = std::get_if<PageError>(&window)) return std::move(*error);
  auto& w = std::get<PageWindow>(window);
  Page<T> out;
  out.total_items = items.size();
  out.offset = offset;
  out.requested_limit = requested_limit;
  out.applied_limit = applied_limit;
  out.next_cursor = std::move(w.next_cursor);
  const auto first = items.begin() + static_cast<std::ptrdiff_t>(w.begin);
  const auto last = items.begin() + static_cast<std::ptrdiff_t>(w.end);
  out.items.assign(std::make_move_iterator(first), std::make_move_iterator(last));
  return out;
}

}  // namespace nyx::tools
