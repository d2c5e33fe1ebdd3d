// Replacing live sessions over the real chat-completions client against the
// local server. Races are staged with a store whose saves or loads wait at a
// gate, so each competing call provably lands while a replacement is inside.
#include "core/agent_api/session_replacement.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/agent_api/agent_sessions.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/session_facade.hpp"
#include "core/agent_api/session_resumption.hpp"
#include "core/agent_api/session_test_fixture.hpp"
#include "core/agent_api/test_code_config.hpp"
#include "core/error/code_error.hpp"
#include "core/llm/openai/client.hpp"
#include "core/store/file_session_store.hpp"
#include "testing/allow_all_permissions.hpp"
#include "testing/gate.hpp"
#include "testing/llm/forwarding_session_store.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/llm/openai_stream_turns.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent_api {
namespace {

using nyx::testing::Gate;
using nyx::testing::OpenAiFixture;
// The store's own coroutine type, so the overrides in HeldStore keep the signatures of the virtual
// functions they replace.
template <class T>
using Task = store::SessionStore::Task<T>;

// The text of the error `op` fails with, or "no error".
template <class T>
std::string replacement_error_of(async::Runtime& rt, async::Awaitable<T> op) {
  // The value of a successful operation is dropped. A failure that does not derive from
  // std::exception would pass through to the test.
  try {
    rt.block_on(std::move(op));
    return "no error";
  } catch (const std::exception& e) {
    // Tests compare this whole text, so a changed message in the session code shows up as a
    // failure here.
    return e.what();
  }
}

nyx::testing::Response replace_text_answer(std::string_view text) {
  return OpenAiFixture::stream(nyx::testing::openai::stream_text_turn({std::string(text)}));
}

// Where a held store call stands: `reached` opens once the call waits,
// `open` lets it go on.
struct StoreHold {
  // Both gates are shared, so the copy a test keeps and the copy a store call takes stand for the
  // same pair: opening one side is seen by the other.
  std::shared_ptr<Gate> reached = Gate::make();
  std::shared_ptr<Gate> open = Gate::make();
};

// A memory store whose next snapshot save or load can be held at a gate.
class HeldStore final : public nyx::testing::ForwardingSessionStore {
 public:
  // Arm a hold before starting the operation it is meant for. The first save to arrive uses it up,
  // and later saves run straight through until another hold is armed.
  StoreHold hold_next_save() { return arm(save_hold_); }
  StoreHold hold_next_load() { return arm(load_hold_); }

  Task<void> save_snapshot(store::SessionSnapshotV1 snapshot) override {
    // The wait comes before the forwarded call, so while a save is held the underlying store still
    // has its earlier content.
    co_await pass(save_hold_);
    co_await ForwardingSessionStore::save_snapshot(std::move(snapshot));
  }
  Task<std::optional<store::SessionSnapshotV1>> load_snapshot(std::string id) override {
    // Held the same way as a save, but from its own slot: a load can be stopped while the save
    // before it went through.
    co_await pass(load_hold_);
    co_return co_await ForwardingSessionStore::load_snapshot(std::move(id));
  }

 private:
  // Puts a fresh pair of gates in the slot and returns a copy of it. Arming again before a call
  // has taken the earlier pair replaces that pair, and its `reached` would then stay closed.
  StoreHold arm(std::optional<StoreHold>& slot) {
    std::lock_guard lock(mu_);
    slot = StoreHold{};
    return *slot;
  }
  // Takes the hold out of the slot, reports arrival, then waits to be let go. An empty slot lets
  // the call pass at once.
  Task<void> pass(std::optional<StoreHold>& slot) {
    std::optional<StoreHold> hold;
    {
      std::lock_guard lock(mu_);
      // Swapping with an empty optional takes the hold and clears the slot in one step under the
      // lock, so two calls cannot wait on the same hold. The lock ends with this block, before the
      // coroutine suspends.
      hold.swap(slot);
    }
    if (!hold) co_return;
    // Opened before the wait begins: the test thread blocks on `reached` and opens the other gate
    // only after that, so the opposite order would deadlock.
    hold->reached->release();
    // Gate::wait blocks its thread, so it runs through spawn_blocking and leaves the runtime's
    // workers free for the competing calls. The closure owns its own reference to the gate, which
    // keeps it valid even if the waiting coroutine is aborted.
    auto wait = async::spawn_blocking([open = hold->open] { open->wait(); });
    co_await std::move(wait);
  }

  // Guards both slots: tests arm them from their own thread while store calls take them on runtime
  // threads.
  std::mutex mu_;
  std::optional<StoreHold> save_hold_;
  std::optional<StoreHold> load_hold_;
};

// Drives replacements against the fixture's agent, or against an agent made for one case where
// that case closes it. The helpers turn failures into text and look directly into the registry, so
// a test can check both what a caller is told and what the id's slot holds.
class SessionReplacementTest : public OpenAiSessionTest {
 protected:
  std::shared_ptr<AgentSession> open(std::shared_ptr<Agent> on, std::shared_ptr<store::SessionStore> s) {
    return rt.block_on(create_session_async(std::move(on), workspace.path().string(), options(std::move(s))));
  }
  // A session with one answered exchange in its history.
  std::shared_ptr<AgentSession> conversed(std::shared_ptr<Agent> on) {
    // Saves go to the fixture's gated store whichever agent is passed, so a hold armed on `store`
    // also works for sessions of a separate agent.
    auto s = open(std::move(on), store);
    server.answer({replace_text_answer("first answer")});
    rt.block_on(send_with_attachments(s, "first prompt", {}, std::nullopt));
    return s;
  }
  async::JoinHandle<std::shared_ptr<AgentSession>> start_replacing(std::shared_ptr<Agent> on,
                                                                   std::shared_ptr<AgentSession> s) {
    // Spawned rather than blocked on, so the test thread can wait for the hold to be reached and
    // make competing calls while the replacement is suspended.
    return rt.spawn(replace_session_async(std::move(on), std::move(s), options(store)));
  }
  std::string replace_error(std::shared_ptr<AgentSession> s, SessionOptions o) {
    // Runs against the fixture's agent. A session that belongs to another agent must go through
    // replacement_error_of directly.
    return replacement_error_of(rt, replace_session_async(agent, std::move(s), std::move(o)));
  }
  std::string send_error(const std::shared_ptr<AgentSession>& s) {
    // On an open, idle session this send reaches the model, so a test that expects "no error" has
    // to queue an answer first.
    return replacement_error_of(rt, send_with_attachments(s, "more", {}, std::nullopt));
  }
  // The close handle the id's slot holds when it is Live; null otherwise.
  static std::shared_ptr<SessionCloseHandle> live_under(const Agent& a, const std::string& id) {
    // The registry lock is held for the lookup and for the step from the slot's weak reference to
    // an owning one. A live slot whose handle is already gone also gives null.
    std::lock_guard lock(a.session_registry()->mu);
    auto& sessions = a.session_registry()->sessions;
    auto it = sessions.find(id);
    if (it == sessions.end()) return nullptr;
    auto* live = std::get_if<LiveSlot>(&it->second);
    return live ? live->session.lock() : nullptr;
  }
  // True for a slot in whatever state, reserved or being replaced included, where live_under gives
  // null for those.
  static bool has_slot(const Agent& a, const std::string& id) {
    std::lock_guard lock(a.session_registry()->mu);
    return a.session_registry()->sessions.contains(id);
  }
  static std::string not_replaceable(const std::string& id) {
    return "Invalid session configuration for 'session_id': session '" + id +
           "' is not the registered live session or is already being replaced";
  }

  std::shared_ptr<HeldStore> store = std::make_shared<HeldStore>();
};

// One replacement from end to end: the id, the messages, the stored snapshot, the registry slot
// and the closed state are checked, then a further send on the new session.
TEST_F(SessionReplacementTest, TheNewSessionTakesTheIdAndTheConversationAndTheOldOneIsClosed) {
  auto old = conversed(agent);
  const auto history = old->history->copy();
  // One exchange is two messages, the prompt and the answer.
  ASSERT_EQ(history.size(), 2u);

  auto o = options(store);
  // A value the old session was not given, so finding it on the new one shows which options were
  // used.
  o.tenant_id = "tenant-2";
  auto fresh = rt.block_on(replace_session_async(agent, old, std::move(o)));
  EXPECT_EQ(fresh->session_id, old->session_id);
  EXPECT_EQ(fresh->tenant_id, "tenant-2");  // built with the new options
  EXPECT_EQ(fresh->history->copy(), history);
  EXPECT_EQ(rt.block_on(store->load_snapshot(old->session_id))->session.messages, history);
  EXPECT_TRUE(old->is_closed());
  EXPECT_FALSE(fresh->is_closed());
  // The slot is compared by close handle, which tells the two sessions apart although they share
  // an id.
  EXPECT_EQ(live_under(*agent, old->session_id), fresh->close_handle);
  EXPECT_EQ(agent->list_sessions(), std::vector<std::string>{old->session_id});
  EXPECT_EQ(send_error(old), "Session '" + old->session_id + "' is closed");

  server.answer({replace_text_answer("second answer")});
  rt.block_on(send_with_attachments(fresh, "second prompt", {}, std::nullopt));
  // The last request carries the earlier answer, so the history reached the model and was not
  // merely copied into the new object.
  EXPECT_NE(server.request_body(server.request_count() - 1).dump().find("first answer"), std::string::npos);
}

// The new options name a file store other than the old session's own: the
// live conversation is what the new session starts from, whatever that
// store held of the id before.
TEST_F(SessionReplacementTest, TheLiveStateIsSavedIntoTheStoreTheNewSessionIsResumedFrom) {
  // Both rounds must end alike: an older snapshot in the target store may not win over the live
  // messages, and an empty store may not make the replacement fail.
  for (const bool holds_older : {true, false}) {
    SCOPED_TRACE(holds_older ? "the store holds an older snapshot" : "the store holds nothing");
    testing::TempDir dir;
    auto files = rt.block_on(store::FileSessionStore::create(dir.path()));
    // A separate agent per round, closed at its end, keeps the sessions of the two rounds apart.
    auto own_agent = rt.block_on(Agent::from_config(test_code_config()));
    auto s = conversed(own_agent);
    if (holds_older) {
      rt.block_on(save(s));
      // The older snapshot is taken after the first exchange and holds 2 messages. The live
      // session goes on to 4, so starting from the stale copy would show in the comparison below.
      rt.block_on(files->save_snapshot(*rt.block_on(store->load_snapshot(s->session_id))));
    }
    server.answer({replace_text_answer("second answer")});
    rt.block_on(send_with_attachments(s, "second prompt", {}, std::nullopt));
    const auto live = s->history->copy();
    ASSERT_EQ(live.size(), 4u);

    auto fresh = rt.block_on(replace_session_async(own_agent, s, options(files)));
    EXPECT_EQ(fresh->history->copy(), live);
    EXPECT_EQ(rt.block_on(files->load_snapshot(s->session_id))->session.messages, live);
    // The new session keeps working with the store it was resumed from, not the one the old
    // session used.
    EXPECT_EQ(fresh->session_store, files);
    EXPECT_TRUE(s->is_closed());
    rt.block_on(own_agent->close_agent());
  }
}

TEST_F(SessionReplacementTest, RefusedReplacementsLeaveTheSessionRegisteredAndOpen) {
  auto s = conversed(agent);
  const std::string id = s->session_id;
  // Checked after each refusal: a refused attempt must neither close the session nor leave its
  // slot in the replacing state.
  auto expect_still_live = [&] {
    EXPECT_FALSE(s->is_closed());
    EXPECT_EQ(live_under(*agent, id), s->close_handle);
  };

  {
    SCOPED_TRACE("an operation in flight");
    auto gate = Gate::make();
    auto held = replace_text_answer("late answer");
    // The server keeps this answer back until the gate opens, so the run is certainly still going
    // when the replacement is tried.
    held.hold = gate;
    server.answer({std::move(held)});
    // The streamed run holds the session's admission until its worker ends.
    auto streamed = rt.block_on(stream_with_attachments(s, "slow", {}, std::nullopt));
    EXPECT_EQ(replace_error(s, options(store)), "Session '" + id + "' already has an active operation");
    expect_still_live();
    gate->release();
    // Joining waits for the run to finish. Without it the cases that follow could still be refused
    // for the active operation instead of their own reason.
    rt.block_on(streamed.run.join());
  }
  {
    SCOPED_TRACE("new options that name no store");
    EXPECT_EQ(
        replace_error(s, options(nullptr)),
        "Invalid session configuration for 'session_store': resume_session requires a configured session "
        "store");
    expect_still_live();
  }
  {
    SCOPED_TRACE("a session of the id that is not the registered one");
    // build_resumed_session reads the store, so the session is saved first to give it something to
    // load.
    rt.block_on(save(s));
    // This stray has the right id and is open, but it was built without registration, so the slot
    // still names the other session's handle. The id alone must not be enough to replace a
    // session.
    auto stray = rt.block_on(build_resumed_session(agent, id, options(store)));
    EXPECT_EQ(replace_error(stray, options(store)), not_replaceable(id));
    expect_still_live();
    rt.block_on(stray->close_handle->close());
  }
  {
    SCOPED_TRACE("a closed session");
    auto other = open(agent, store);
    // Closed before the attempt, so the refusal comes from the session's own state. It has its own
    // id and leaves the main session's slot alone.
    rt.block_on(other->close_handle->close());
    EXPECT_EQ(replace_error(other, options(store)), "Session '" + other->session_id + "' is closed");
    expect_still_live();
  }
  // Nothing was left behind: the session can still be replaced.
  auto fresh = rt.block_on(replace_session_async(agent, s, options(store)));
  // Four messages: the first exchange and the slow one, which was completed after its refusal was
  // checked.
  EXPECT_EQ(fresh->history->copy().size(), 4u);

  rt.block_on(agent->close_agent());
  // Once the agent is closed the error names the agent's placeholder, not the id of the session
  // passed in.
  EXPECT_EQ(replace_error(fresh, options(store)), "Session '<agent-closed>' is closed");
}

TEST_F(SessionReplacementTest, OfTwoReplacementsAtOnceTheFirstWins) {
  auto s = conversed(agent);
  const std::string id = s->session_id;
  // Armed after `conversed` has finished and before the replacement starts, so the save that takes
  // the hold is the replacement's.
  auto save = store->hold_next_save();
  auto first = start_replacing(agent, s);
  // From here the first replacement is known to be inside its save, which makes the refusals below
  // independent of timing.
  save.reached->wait();

  // The loser is refused while the winner is still working; it does not queue behind it.
  EXPECT_EQ(replace_error(s, options(store)), not_replaceable(id));
  // The id is taken for every other reservation meanwhile, and still listed.
  EXPECT_EQ(
      replacement_error_of(rt, create_session_async(agent, workspace.path().string(),
                                                    [&] {
                                                      auto o = options(store);
                                                      // Asking for the id explicitly is what brings this
                                                      // creation into conflict with the slot.
                                                      o.session_id = id;
                                                      return o;
                                                    }())),
      "Invalid session configuration for 'session_id': session '" + id + "' is already live or being built");
  EXPECT_EQ(agent->list_sessions(), std::vector<std::string>{id});
  EXPECT_EQ(live_under(*agent, id), nullptr);  // Replacing, not Live

  // The winner was not disturbed by the refused calls and goes on to register its session.
  save.open->release();
  auto fresh = rt.block_on(first.join());
  EXPECT_EQ(live_under(*agent, id), fresh->close_handle);
  EXPECT_TRUE(s->is_closed());
}

TEST_F(SessionReplacementTest, TheOldSessionStaysBusyUntilItIsClosed) {
  auto s = conversed(agent);
  auto load = store->hold_next_load();  // the resumption's read, after the save
  auto replacing = start_replacing(agent, s);
  load.reached->wait();
  // A run admitted now would end in the old session only.
  EXPECT_EQ(send_error(s), "Session '" + s->session_id + "' already has an active operation");
  load.open->release();
  auto fresh = rt.block_on(replacing.join());
  // The refused prompt left no trace: both histories are the same, and the old one can still be
  // read after closing.
  EXPECT_EQ(fresh->history->copy(), s->history->copy());
  EXPECT_TRUE(s->is_closed());
}

TEST_F(SessionReplacementTest, AnAbandonedReplacementPutsTheOldSessionBack) {
  auto s = conversed(agent);
  auto save = store->hold_next_save();
  auto replacing = start_replacing(agent, s);
  save.reached->wait();
  // Aborted while the save is held, so the replacement ends before anything was built or
  // registered. The abort is waited for before the registry is examined.
  rt.block_on(replacing.abort());
  // The blocking wait started by the held save is still parked on this gate after the abort.
  // Opening it lets that thread finish.
  save.open->release();
  EXPECT_EQ(live_under(*agent, s->session_id), s->close_handle);
  server.answer({replace_text_answer("still here")});
  // A successful send needs both an open session and a free admission, so it covers more than the
  // slot check above.
  EXPECT_EQ(send_error(s), "no error") << "the admission was given back";
}

// While the replacement saves, something else ends the old session; the
// replacement then fails at registration and closes the session it built.
TEST_F(SessionReplacementTest, AnOldSessionEndedMeanwhileFailsTheReplacement) {
  // Each row ends the old session in a different way and names the error the replacement must then
  // report. The lambdas capture nothing, which lets them convert to plain function pointers.
  const struct {
    std::string name;
    async::Awaitable<void> (*end)(std::shared_ptr<Agent>, std::shared_ptr<AgentSession>);
    std::string error;  // with {} for the id
  } cases[] = {
      {"closed by id through the Agent",
       [](std::shared_ptr<Agent> a, std::shared_ptr<AgentSession> s) -> async::Awaitable<void> {
         co_await a->close_session(s->session_id);
       },
       "Session error: Session replacement reservation was lost for '{}'"},
      {"closed itself",
       [](std::shared_ptr<Agent>, std::shared_ptr<AgentSession> s) -> async::Awaitable<void> {
         co_await s->close_handle->close();
       },
       "Session '{}' is closed"},
      {"the Agent closed",
       [](std::shared_ptr<Agent> a, std::shared_ptr<AgentSession>) -> async::Awaitable<void> {
         co_await a->close_agent();
       },
       "Session '<agent-closed>' is closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One row closes its agent, so each row gets its own.
    auto own_agent = rt.block_on(Agent::from_config(test_code_config()));
    auto s = conversed(own_agent);
    const std::string id = s->session_id;
    auto closes = std::make_shared<log::CaptureSink>();
    // Installed before the replacement starts, so the closing of both the old session and the
    // newly built one is recorded.
    log::ScopedSink scoped(closes);

    auto save = store->hold_next_save();
    auto replacing = start_replacing(own_agent, s);
    save.reached->wait();
    // Runs to its end while the replacement is stopped in its save, so the replacement meets the
    // changed registry once it is let go.
    rt.block_on(c.end(own_agent, s));
    save.open->release();

    // The pattern comes from the table and is known only at run time, hence fmt::runtime. A row
    // without {} simply leaves the id unused.
    EXPECT_EQ(replacement_error_of(rt, replacing.join()), fmt::format(fmt::runtime(c.error), id));
    EXPECT_TRUE(s->is_closed());
    // Neither session may keep the id occupied after the failure, in the replacing state or
    // another.
    EXPECT_FALSE(has_slot(*own_agent, id));
    std::size_t closed_sessions = 0;
    // Each comparison adds 0 or 1, so the sum is the number of matching events.
    for (const auto& e : closes->events()) closed_sessions += e.message == "AgentSession closed";
    EXPECT_EQ(closed_sessions, 2u) << "the old session and the one built for it";
  }
}

}  // namespace
}  // namespace nyx::agent_api
