#include "core/agent/memory_extraction_runtime.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nyx::agent {
namespace {

TEST(MemoryExtractionGate, DecidesFromCallsLengthAndKeywords) {
  struct Case {
    const char* name;
    std::uint64_t calls;
    std::vector<std::string> signatures;
    std::string request;
    std::string answer;
    bool expected;
  };
  const std::string long_request(599, 'x');  // plus "\n" and the answer's one character: 601
  const Case cases[] = {
      {"blank request", 0, {}, "  ", "done", false},
      {"blank answer", 1, {}, "hello", "\n", false},
      {"plain chat", 0, {}, "hello", "hi there", false},
      {"calls but no signatures", 2, {}, "hello", "hi", true},
      {"only successful lookups", 2, {"read:ab => ok", "GREP:cd => ok"}, "hello", "hi", false},
      {"a failed lookup", 1, {"read:ab => error"}, "hello", "hi", true},
      {"a write", 1, {"write:ab => ok"}, "hello", "hi", true},
      {"no arrow", 1, {"read:ab ok"}, "hello", "hi", true},
      {"no colon", 1, {"read => ok"}, "hello", "hi", true},
      {"signatures ignored without calls", 0, {"write:ab => ok"}, "hello", "hi", false},
      {"599 + newline + 1 = 601 characters", 0, {}, long_request, "y", true},
      {"598 + newline + 1 = 600 characters", 0, {}, long_request.substr(1), "y", true},
      {"597 + newline + 1 = 599 characters", 0, {}, long_request.substr(2), "y", false},
      {"keyword inside a word, any case", 0, {}, "Which PREFERENCES?", "none", true},
      {"Chinese keyword", 0, {}, "请记住这个", "好", true},
      {"multi-byte text counts characters",
       0,
       {},
       std::string(300, 'a'),
       std::string("\xe4\xbd\xa0") + "y",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryExtractionSnapshot snapshot{{}, c.signatures, c.calls};
    EXPECT_EQ(should_attempt_llm_memory_extraction(snapshot, c.request, c.answer), c.expected);
  }
}

}  // namespace
}  // namespace nyx::agent
