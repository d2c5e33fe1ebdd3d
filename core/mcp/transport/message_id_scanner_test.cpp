/*
 * Feeds sample messages to the scanner in two pieces, split at every position, and expects the
 * same id and method flag wherever the split falls.
 */
#include "core/mcp/transport/message_id_scanner.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nyx::mcp {
namespace {

TEST(McpMessageIdScanner, TakesOnlyTheTopLevelMembers) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> id;
    bool method;
  };
  // The first text stops inside a string, yet its id counts because the comma has ended the
  // number. The twenty nines exceed 64 bits, and in the last text the first closing brace ends the
  // scan before id 3.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"result":{"t":"xxx)", 7, false},
      {R"({"result":{"id":3,"t":"x"},"jsonrpc":"2.0","id":12})", 12, false},
      {R"({ "id" : 5 , "method":"roots/list"})", 5, true},
      {R"({"result":{"text":"\"id\":9"},"x":[{"id":4}]})", std::nullopt, false},
      {R"({"i\u0064":8})", std::nullopt, false},
      {R"({"id":"7"})", std::nullopt, false},
      {R"({"id":1.5})", std::nullopt, false},
      {R"({"id":99999999999999999999})", std::nullopt, false},
      {R"([{"id":1}])", std::nullopt, false},
      {R"({"id":2} {"id":3})", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Any cut gives the same reading.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      // State lasts from one feed to the next, so each cut needs a fresh scanner.
      MessageIdScanner scan;
      scan.feed(std::string_view(c.text).substr(0, cut));
      scan.feed(std::string_view(c.text).substr(cut));
      EXPECT_EQ(scan.id(), c.id) << cut;
      EXPECT_EQ(scan.has_method(), c.method) << cut;
    }
  }
}

}  // namespace
}  // namespace nyx::mcp
