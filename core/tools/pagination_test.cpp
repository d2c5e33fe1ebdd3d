/*
 * Pins down the paging rules at their edges: which arguments are accepted or refused with which
 * message, which slice a request cuts from a list, and what the metadata says about it. The first
 * two tests run tables of cases, while the last follows one list of 1500 items over two pages.
 */
#include "core/tools/pagination.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace nyx::tools {
namespace {

TEST(PageRequest, ParseTable) {
  struct Case {
    json::Value args;
    std::variant<PageRequest, PageError> expected;
  };
  const PageError bad_limit{"limit must be a positive integer"};
  const PageError bad_cursor_text{"cursor is invalid or expired"};
  const PageError bad_cursor{"cursor must be a non-negative integer string"};
  // All cases run with a default limit of 200 and a maximum of 1000, so a case without a limit
  // expects 200 twice and a limit of 5000 expects 1000 applied. Numbers must be integers in type,
  // not just in value: 10.0 is refused. The cursor pair ending in 615 and 616 marks the largest
  // 64-bit value and the first one that overflows.
  const std::vector<Case> cases = {
      {json::Value::object(), PageRequest{0, 200, 200}},
      {json::Value("not an object"), PageRequest{0, 200, 200}},
      {{{"limit", 5000}}, PageRequest{0, 5000, 1000}},
      {{{"limit", 1}}, PageRequest{0, 1, 1}},
      {{{"limit", 0}}, bad_limit},
      {{{"limit", -3}}, bad_limit},
      {{{"limit", 2.5}}, bad_limit},
      {{{"limit", 10.0}}, bad_limit},
      {{{"limit", "10"}}, bad_limit},
      {{{"limit", nullptr}}, bad_limit},
      {{{"limit", true}}, bad_limit},
      {{{"limit", 0}, {"cursor", -1}}, bad_limit},  // the limit is read first
      {{{"cursor", ""}}, PageRequest{0, 200, 200}},
      {{{"cursor", " \t "}}, PageRequest{0, 200, 200}},
      {{{"cursor", 40}}, PageRequest{40, 200, 200}},
      {{{"cursor", "+40"}}, PageRequest{40, 200, 200}},
      {{{"cursor", "18446744073709551615"}}, PageRequest{18446744073709551615u, 200, 200}},
      {{{"cursor", " 40"}}, bad_cursor_text},
      {{{"cursor", "4a"}}, bad_cursor_text},
      {{{"cursor", "-1"}}, bad_cursor_text},
      {{{"cursor", "+"}}, bad_cursor_text},
      {{{"cursor", "18446744073709551616"}}, bad_cursor_text},
      {{{"cursor", -1}}, bad_cursor},
      {{{"cursor", 1.5}}, bad_cursor},
      {{{"cursor", true}}, bad_cursor},
      {{{"cursor", nullptr}}, bad_cursor},
      {{{"cursor", json::Value::array()}}, bad_cursor},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PageRequest::parse(c.args, 200, 1000), c.expected) << c.args.dump();
  }
}

TEST(PageRequest, PageTable) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::size_t length;
    PageRequest request;
    std::size_t first, count;  // the items expected (values equal positions)
    std::optional<std::string> next;
  };
  // In the first case the window would end at 400 but is cut to 250, which leaves 50 items and no
  // cursor. The third starts exactly at the length, which is an empty page and not an error.
  const std::vector<Case> cases = {
      {250, {200, 200, 200}, 200, 50, std::nullopt},
      {250, {0, 200, 200}, 0, 200, "200"},
      {200, {200, 200, 200}, 200, 0, std::nullopt},
      {200, {0, 200, 200}, 0, 200, std::nullopt},
      {10, {3, kMax, kMax}, 3, 7, std::nullopt},  // offset + limit saturates
      {0, {0, 5, 5}, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each value equals its position, so comparing the items shows where the slice began as well
    // as how long it is.
    std::vector<int> items(c.length);
    std::iota(items.begin(), items.end(), 0);
    auto result = c.request.page(std::move(items));
    ASSERT_TRUE(std::holds_alternative<Page<int>>(result)) << c.length << "/" << c.request.offset;
    const auto& page = std::get<Page<int>>(result);
    std::vector<int> expected(c.count);
    std::iota(expected.begin(), expected.end(), static_cast<int>(c.first));
    EXPECT_EQ(page.items, expected);
    EXPECT_EQ(page.next_cursor, c.next);
    EXPECT_EQ(page.total_items, c.length);
  }
  // One step beyond the table's third case: offset 200 of 200 items is accepted, 201 is not.
  auto past = PageRequest{201, 200, 200}.page(std::vector<int>(200));
  ASSERT_TRUE(std::holds_alternative<PageError>(past));
  EXPECT_EQ(std::get<PageError>(past).message, "cursor offset 201 exceeds result length 200");
}

TEST(PageRequest, MetadataDescribesThePage) {
  auto request = std::get<PageRequest>(PageRequest::parse({{"limit", 5000}}, 200, 1000));
  auto page = std::get<Page<std::string>>(request.page(std::vector<std::string>(1500, "x")));
  EXPECT_EQ(page.metadata().dump(),
            R"({"applied_limit":1000,"limit_clamped":true,"next_cursor":"1000","offset":0,)"
            R"("requested_limit":5000,"returned_items":1000,"total_items":1500,"truncated":true})");
  // The window 1000 to 2000 is cut to 1500, which gives the 500 items checked below. Both limits
  // are 1000 here, so nothing counts as clamped.
  auto last = std::get<Page<std::string>>(PageRequest{1000, 1000, 1000}.page(std::vector<std::string>(1500)));
  const auto meta = last.metadata();
  EXPECT_EQ(meta["next_cursor"], nullptr);
  EXPECT_EQ(meta["truncated"], false);
  EXPECT_EQ(meta["limit_clamped"], false);
  EXPECT_EQ(meta["returned_items"], 500);
}

}  // namespace
}  // namespace nyx::tools
