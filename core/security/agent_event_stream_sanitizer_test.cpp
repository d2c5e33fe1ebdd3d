#include "core/security/agent_event_stream_sanitizer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "core/security/default_security_provider.hpp"
#include "core/security/security_test_support.hpp"

namespace nyx::security {
namespace {

using namespace events;
using Events = std::vector<AgentEvent>;

using test::WrappingProvider;

// What each pushed event released, in order.
std::vector<Events> push_all(AgentEventStreamSanitizer& s, const Events& in) {
  std::vector<Events> out;
  for (const auto& e : in) out.push_back(s.push(e));
  return out;
}

Events flat(const std::vector<Events>& released) {
  Events out;
  for (const auto& r : released) out.insert(out.end(), r.begin(), r.end());
  return out;
}

End end_event(std::string text = "") {
  End e;
  e.text = std::move(text);
  return e;
}

TEST(AgentEventStreamSanitizer, WithoutProviderEverythingPassesAtOnce) {
  AgentEventStreamSanitizer s(nullptr);
  const Events in = {TextDelta{"123-45-"}, ToolInputDelta{std::nullopt, "{"},
                     ToolOutputDelta{"t", "bash", "o"}, TurnEnd{}, end_event("x")};
  for (const auto& e : in) EXPECT_EQ(s.push(e), Events{e});
  EXPECT_TRUE(s.finish().empty());
  EXPECT_EQ(s.buffered_bytes(), 0u);
}

TEST(AgentEventStreamSanitizer, SplitSecretIsReleasedOnceRedactedAtTheEnd) {
  AgentEventStreamSanitizer s(std::make_shared<DefaultSecurityProvider>());
  const auto released = push_all(s, {TurnStart{1}, TextDelta{"My SSN is 123-"}, TextDelta{"45-6789"},
                                     TurnEnd{1, {}}, end_event("done 123-45-6789")});
  ASSERT_EQ(released.size(), 5u);
  EXPECT_EQ(released[0], Events{TurnStart{1}});
  EXPECT_TRUE(released[1].empty());
  EXPECT_TRUE(released[2].empty());
  EXPECT_EQ(released[3], (Events{TurnEnd{1, {}}}));
  EXPECT_EQ(released[4], (Events{TextDelta{"My SSN is [REDACTED:SSN]"}, end_event("done [REDACTED:SSN]")}));
  EXPECT_EQ(s.buffered_bytes(), 0u);
  EXPECT_TRUE(s.finish().empty());
}

// Scripts of events in and everything released out, with a provider that
// marks each text it redacts.
TEST(AgentEventStreamSanitizer, ReleaseScripts) {
  struct Case {
    const char* name;
    Events in, out;
  };
  const std::vector<Case> cases = {
      {"two turns of text are one delta in arrival order",
       {TurnStart{1}, TextDelta{"a"}, ReasoningDelta{"r"}, TurnEnd{1, {}}, TurnStart{2}, TextDelta{"b"},
        end_event()},
       {TurnStart{1}, TurnEnd{1, {}}, TurnStart{2}, TextDelta{"R(ab)"}, ReasoningDelta{"R(r)"},
        end_event("R()")}},
      {"anonymous input is bound to the tool that starts",
       {ToolInputDelta{std::nullopt, "{pa"}, ToolInputDelta{std::nullopt, "th:1}"}, ToolStart{"t1", "read"},
        ToolExecutionStart{"t1", "read", json::Value::object()}},
       {ToolStart{"t1", "read"}, ToolInputDelta{"t1", "R({path:1})"},
        ToolExecutionStart{"t1", "read", json::Value::object()}}},
      {"input held under the current tool keeps no id",
       {ToolStart{"t1", "read"}, ToolInputDelta{std::nullopt, "{a}"},
        ToolExecutionStart{"t1", "read", json::Value::object()}},
       {ToolStart{"t1", "read"}, ToolInputDelta{std::nullopt, "R({a})"},
        ToolExecutionStart{"t1", "read", json::Value::object()}}},
      {"an id after anonymous input merges them in arrival order",
       {ToolInputDelta{std::nullopt, "x"}, ToolInputDelta{"t1", "y"}, ToolInputDelta{std::nullopt, "z"},
        TurnEnd{1, {}}},
       {ToolInputDelta{"t1", "R(xyz)"}, TurnEnd{1, {}}}},
      {"interleaved outputs leave with their own tool's end",
       {ToolOutputDelta{"t1", "bash", "a"}, ToolOutputDelta{"t2", "bash", "b"},
        ToolOutputDelta{"t1", "bash", "c"},
        ToolEnd{"t2", "bash", std::nullopt, "B", 0, std::nullopt, std::nullopt}, end_event()},
       {ToolOutputDelta{"t2", "bash", "R(b)"},
        ToolEnd{"t2", "bash", std::nullopt, "R(B)", 0, std::nullopt, std::nullopt},
        ToolOutputDelta{"t1", "bash", "R(ac)"}, end_event("R()")}},
      {"confirmation and denial release the tool's input",
       {ToolInputDelta{"t1", "i1"}, ConfirmationRequired{"t1", "bash", nullptr, 5},
        ToolInputDelta{"t2", "i2"}, PermissionDenied{"t2", "bash", nullptr, "no"}},
       {ToolInputDelta{"t1", "R(i1)"}, ConfirmationRequired{"t1", "bash", nullptr, 5},
        ToolInputDelta{"t2", "R(i2)"}, PermissionDenied{"t2", "bash", nullptr, "R(no)"}}},
      {"a restarted turn drops what its failed attempt streamed",
       {TurnStart{1}, TextDelta{"A"}, ToolInputDelta{"t1", "a"}, TurnStart{1}, TextDelta{"B"}, TurnStart{1},
        TextDelta{"C"}, end_event()},
       {TurnStart{1}, TurnStart{1}, TurnStart{1}, TextDelta{"R(C)"}, end_event("R()")}},
      {"a new turn number keeps what is held",
       {TurnStart{3}, TextDelta{"A"}, TurnStart{4}, TextDelta{"B"}, TurnStart{4}, end_event()},
       {TurnStart{3}, TurnStart{4}, TurnStart{4}, TextDelta{"R(A)"}, end_event("R()")}},
      {"the end releases every buffer ordered by first arrival",
       {ToolOutputDelta{"t9", "bash", "o"}, ReasoningDelta{"r"}, ToolInputDelta{std::nullopt, "i"},
        TextDelta{"t"}, ReasoningDelta{"r2"}, events::Error{"boom"}},
       {ToolOutputDelta{"t9", "bash", "R(o)"}, ReasoningDelta{"R(rr2)"}, ToolInputDelta{std::nullopt, "R(i)"},
        TextDelta{"R(t)"}, events::Error{"R(boom)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentEventStreamSanitizer s(std::make_shared<WrappingProvider>());
    EXPECT_EQ(flat(push_all(s, c.in)), c.out);
    EXPECT_EQ(s.buffered_bytes(), 0u);
  }
}

TEST(AgentEventStreamSanitizer, FinishDrainsWhatTheStreamLeftHeld) {
  AgentEventStreamSanitizer s(std::make_shared<WrappingProvider>());
  push_all(s, {TextDelta{"a"}, ToolInputDelta{"t1", "i"}, ToolOutputDelta{"t1", "bash", "o"}});
  EXPECT_EQ(s.buffered_bytes(), 3u);
  EXPECT_EQ(s.finish(),
            (Events{TextDelta{"R(a)"}, ToolInputDelta{"t1", "R(i)"}, ToolOutputDelta{"t1", "bash", "R(o)"}}));
  EXPECT_EQ(s.buffered_bytes(), 0u);
}

TEST(AgentEventStreamSanitizer, HoldsExactlyTheLimitAndFailsClosedPastIt) {
  constexpr std::size_t kLimit = AgentEventStreamSanitizer::kMaxBufferedBytes;
  ASSERT_EQ(kLimit, 8'388'608u);
  auto log = std::make_shared<log::CaptureSink>();
  log::ScopedSink guard(log);

  AgentEventStreamSanitizer at_limit(std::make_shared<WrappingProvider>());
  push_all(at_limit, {TextDelta{std::string(kLimit - 1, 'a')}, ToolOutputDelta{"t", "bash", "b"}});
  EXPECT_EQ(at_limit.buffered_bytes(), kLimit);
  EXPECT_FALSE(at_limit.failed());
  const Events released = at_limit.push(end_event());
  ASSERT_EQ(released.size(), 3u);
  EXPECT_EQ(released[0].get_if<TextDelta>()->text.size(), kLimit - 1 + 3);
  EXPECT_TRUE(log->events().empty());

  AgentEventStreamSanitizer over(std::make_shared<WrappingProvider>());
  push_all(over, {TurnStart{1}, TextDelta{std::string(kLimit, 'a')}, ToolInputDelta{"t", "x"}});
  EXPECT_TRUE(over.failed());
  EXPECT_EQ(over.buffered_bytes(), 0u);
  // Later deltas are dropped, other events still flow, redacted.
  EXPECT_TRUE(over.push(TextDelta{"late"}).empty());
  EXPECT_EQ(over.push(ToolStart{"t", "bash"}), (Events{ToolStart{"t", "bash"}}));
  EXPECT_EQ(over.push(end_event("e")), Events{end_event("R(e)")});
  const auto events = log->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message,
            "security stream buffer exceeded its limit; dropping all deltas for this invocation");
  EXPECT_EQ(std::get<std::uint64_t>(*events[0].field("limit_bytes")), kLimit);
}

TEST(AgentEventStreamSanitizer, RestartBeforeTheFailureClearsIt) {
  AgentEventStreamSanitizer s(std::make_shared<WrappingProvider>());
  push_all(s, {TextDelta{"kept"}, TurnStart{1},
               TextDelta{std::string(AgentEventStreamSanitizer::kMaxBufferedBytes, 'x')}});
  EXPECT_TRUE(s.failed());
  push_all(s, {TurnStart{1}, TextDelta{"+again"}});
  EXPECT_FALSE(s.failed());
  EXPECT_EQ(s.push(end_event()), (Events{TextDelta{"R(kept+again)"}, end_event("R()")}));
}

}  // namespace
}  // namespace nyx::security
