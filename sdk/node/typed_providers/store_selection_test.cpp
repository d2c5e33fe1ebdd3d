/*
 * Checks which store the session options end up with for each form, and which warnings are logged
 * on the way. The table test goes through apply_provider_options with both forms, and the second
 * test calls apply_session_store directly with a registered in-memory store. Log output is
 * captured, so silence is tested as well as warnings.
 */
#include "sdk/node/typed_providers/store_selection.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "sdk/node/options/js_failure_test_support.hpp"
#include "sdk/node/typed_providers/memory_session_store_registry.hpp"
#include "sdk/node/typed_providers/provider_options.hpp"

namespace nyx::node {
namespace {

using agent_api::SessionOptions;

// The backends of the warnings logged while `body` ran.
template <class F>
std::vector<std::string> store_selection_warnings(F body) {
  // The sink takes over logging until this function returns, so its events are read after body has
  // finished.
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  body();
  std::vector<std::string> out;
  for (const auto& e : sink->events()) {
    // Warnings without a backend field are passed over, so unrelated ones do not disturb the
    // comparison.
    if (const auto* backend = e.field("backend")) out.push_back(log::field_text(*backend));
  }
  return out;
}

TEST(StoreSelection, EachFormSelectsOnlyWhatItsExactBackendNames) {
  // The first two fields are the input, the next two the directories expected in the options, and
  // the last the backends warned about, in order.
  struct Case {
    std::optional<JsMemoryStore> memory;
    std::optional<JsSessionStore> session;
    std::optional<std::string> memory_dir;
    std::optional<std::string> session_dir;
    std::vector<std::string> warned;
  };
  // Matching is exact: "File" and " file" are unknown, and an empty backend is not taken as "file"
  // but warned about as an empty string.
  const std::vector<Case> cases = {
      {JsMemoryStore{"file", "/m"}, std::nullopt, "/m", std::nullopt, {}},
      {JsMemoryStore{"file", std::nullopt}, std::nullopt, std::nullopt, std::nullopt, {}},
      // There is no in-memory memory store provider.
      {JsMemoryStore{"memory", "/m"}, std::nullopt, std::nullopt, std::nullopt, {"memory"}},
      {std::nullopt, JsSessionStore{"file", "/s", "ignored-id"}, std::nullopt, "/s", {}},
      {std::nullopt, JsSessionStore{"file", std::nullopt, std::nullopt}, std::nullopt, std::nullopt, {}},
      {std::nullopt, JsSessionStore{"File", "/s", std::nullopt}, std::nullopt, std::nullopt, {"File"}},
      {std::nullopt, JsSessionStore{" file", "/s", std::nullopt}, std::nullopt, std::nullopt, {" file"}},
      {std::nullopt, JsSessionStore{"", "/s", std::nullopt}, std::nullopt, std::nullopt, {""}},
      {JsMemoryStore{"file", "/m"}, JsSessionStore{"file", "/s", std::nullopt}, "/m", "/s", {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SessionOptions out;
    const auto warned = store_selection_warnings([&] {
      // The three empty members are the other provider forms, so nothing but the two stores can
      // change the options.
      out = apply_provider_options(SessionOptions{}, JsProviderOptions{c.memory, c.session, {}, {}, {}});
    });
    EXPECT_EQ(out.file_memory_dir, c.memory_dir) << i;
    EXPECT_EQ(out.file_session_store_dir, c.session_dir) << i;
    // A file store is recorded in the options as a directory only; no store object exists at this
    // point, even in the rows that select one.
    EXPECT_EQ(out.session_store, nullptr) << i;
    EXPECT_EQ(out.memory_store, nullptr) << i;
    // Rows with an empty list require silence, which includes a "file" form without a directory.
    EXPECT_EQ(warned, c.warned) << i;
  }
}

TEST(StoreSelection, MemoryBackendSelectsTheRegisteredStoreAndReplacesAFileOne) {
  // The record stays alive through the call below, which has to find its store by the instance id.
  MemorySessionStoreRecord record;
  auto before = SessionOptions{}.with_file_session_store("/earlier");
  auto out = apply_session_store(std::move(before), {"memory", "/ignored", record.instance_id});
  EXPECT_EQ(out.session_store, record.store());
  // Choosing a store object must clear the directory set earlier, or the options would name two
  // session stores.
  EXPECT_FALSE(out.file_session_store_dir);

  // An absent id and an empty one fail differently: without an id the identity is missing, while
  // "" is looked up and found invalid.
  EXPECT_EQ(test::failure_of([] {
              apply_session_store({}, {"memory", "/s", std::nullopt});
            }),
            "GenericFailure: MemorySessionStore identity is missing; pass the original MemorySessionStore "
            "instance");
  EXPECT_EQ(test::failure_of([] {
              apply_session_store({}, {"memory", std::nullopt, ""});
            }),
            "GenericFailure: MemorySessionStore identity is invalid or expired; pass the original "
            "MemorySessionStore instance");
}

}  // namespace
}  // namespace nyx::node
