/*
 * Checks the JSON form of a session record against hand-written documents. The helpers build one
 * small document and the record it should equal, and the tests vary that pair by appending text to
 * the document, by setting fields on the record or by leaving out keys. Comparing written text
 * makes key order and spelling count as well as values. Refused documents are checked by the start
 * of the error message.
 */
#include "core/store/session_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "testing/json_record.hpp"

namespace nyx::store {
namespace {

constexpr const char* kUsage =
    R"({"prompt_tokens":0,"completion_tokens":0,"total_tokens":0,"cache_read_tokens":null,"cache_write_tokens":null})";

// `extra` lands between storage_type and planning_mode and has to start with its own comma, or be
// empty.
std::string minimal_config(const std::string& extra = "") {
  return R"({"name":"","workspace":"/w","system_prompt":null,"max_context_length":200000,"auto_compact":true,)"
         R"("auto_compact_threshold":0.8,"storage_type":"file")" +
         extra + R"(,"planning_mode":"Auto","goal_tracking":false})";
}

// `tail` goes after the tasks list, just before the closing brace, so it also needs a leading
// comma. A key repeated there comes later than the one in the body, which the keep-last test
// relies on.
std::string minimal_document(const std::string& config = minimal_config(), const std::string& tail = "") {
  return R"({"id":"s1","config":)" + config +
         R"(,"state":"Active","messages":[],"context_usage":{"used_tokens":0,"max_tokens":200000,"percent":0.0,)"
         R"("turns":0},"total_usage":)" +
         kUsage +
         R"(,"total_cost":0.0,"cost_records":[],"tool_names":[],"thinking_enabled":false,"thinking_budget":null,)"
         R"("created_at":1,"updated_at":2,"tasks":[])" +
         tail + "}";
}

// The fields not set here have to match minimal_document() through their defaults, for example the
// 0.8 threshold and the file storage type, so changing such a default breaks the comparison.
SessionData minimal() {
  SessionData d;
  d.id = "s1";
  d.config.workspace = "/w";
  d.config.max_context_length = 200000;
  d.config.auto_compact = true;
  d.context_usage.max_tokens = 200000;
  d.created_at = 1;
  d.updated_at = 2;
  return d;
}

TEST(SessionData, AbsentOptionalsAreLeftOutButNullablesWrittenAsNull) {
  const SessionData d = minimal();
  // An exact text match: it pins the key order and shows thinking_budget as null while model_name
  // and llm_config are absent.
  EXPECT_EQ(testing::record_text(d), minimal_document());
  EXPECT_EQ(SessionData::from_text(minimal_document()), d);
}

TEST(SessionData, PresentOptionalsRoundTrip) {
  SessionData d = minimal();
  d.config.enforce_active_skill_tool_restrictions = true;
  d.config.max_parallel_tasks = 3;
  d.config.parent_id = "p";
  d.config.confirmation_policy = permissions::ConfirmationPolicy::enabled_policy();
  d.config.auto_delegation = config::AutoDelegationConfig{};
  d.config.planning_mode = prompts::PlanningMode::Enabled;
  d.state = SessionState::Paused;
  d.messages.push_back(llm::Message::user("hi"));
  d.model_name = "openai/gpt-4o";
  // The largest 64-bit unsigned value; a path through double or a signed integer would not give it
  // back.
  d.thinking_budget = 18446744073709551615ull;
  // A time before 1970 has to keep its sign.
  d.created_at = -5;
  d.llm_config = LlmConfigData{"openai", "gpt-4o", std::nullopt, "http://x"};
  d.tasks.push_back(planning::Task::create("t1", "do"));
  d.parent_id = "p";
  d.tenant_id = "t";
  d.principal = "u";
  d.agent_template_id = "a";
  d.correlation_id = "c";
  const std::string text = testing::record_text(d);
  EXPECT_NE(text.find(R"("enforce_active_skill_tool_restrictions":true,"max_parallel_tasks":3)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("autoParallel":true)"), std::string::npos);  // the nested record keeps its own keys
  EXPECT_EQ(SessionData::from_text(text), d);
}

// Each case reads one document and expects success or a given error. Fields are read in a fixed
// order and the first problem ends the read, so a document needs to be complete only up to the
// field under test: the lower-case state case stops after messages and still reports the state,
// not the missing context_usage.
TEST(SessionData, ReadingRules) {
  struct Case {
    const char* name;
    std::string document;
    const char* outcome;  // "" when read
  };
  const std::string bare_config =
      R"({"name":"","workspace":"/w","max_context_length":1,"auto_compact":false})";
  const Case cases[] = {
      {"config defaults", minimal_document(bare_config), ""},
      {"no max_context_length", minimal_document(R"({"name":"","workspace":"/w","auto_compact":false})"),
       "missing field `max_context_length`"},
      {"no auto_compact", minimal_document(R"({"name":"","workspace":"/w","max_context_length":1})"),
       "missing field `auto_compact`"},
      {"null default refused",
       minimal_document(R"({"name":"","workspace":"/w","max_context_length":1,"auto_compact":false,)"
                        R"("goal_tracking":null})"),
       "invalid type: null, expected a boolean"},
      {"todos and tasks", minimal_document(minimal_config(), R"(,"todos":[])"), "duplicate field `tasks`"},
      {"lower-case state", R"({"id":"s1","config":)" + bare_config + R"(,"state":"active","messages":[]})",
       "unknown variant `active`"},
      {"no tool_names",
       R"({"id":"s1","config":)" + bare_config +
           R"(,"state":"Active","messages":[],"context_usage":{"used_tokens":0,"max_tokens":0,"percent":0,)"
           R"("turns":0},"total_usage":)" +
           kUsage + R"(,"thinking_enabled":false,"created_at":1,"updated_at":2})",
       "missing field `tool_names`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string outcome;
    try {
      SessionData::from_text(c.document);
    } catch (const json::Error& e) {
      outcome = e.what();
    }
    // Only the start is compared, because a message may go on after the expected words. For a case
    // that expects "" this cuts the outcome to nothing and passes whatever happened, so the next
    // check is what catches an unexpected error.
    EXPECT_EQ(outcome.substr(0, std::string_view(c.outcome).size()), c.outcome);
    EXPECT_EQ(outcome.empty(), std::string_view(c.outcome).empty()) << outcome;
  }

  const auto defaults = SessionData::from_text(minimal_document(bare_config)).config;
  EXPECT_FLOAT_EQ(defaults.auto_compact_threshold, 0.8f);
  EXPECT_EQ(defaults.storage_type, config::StorageBackend::File);
  EXPECT_EQ(defaults.planning_mode, prompts::PlanningMode::Auto);
  EXPECT_FALSE(defaults.goal_tracking);
  EXPECT_FALSE(defaults.enforce_active_skill_tool_restrictions);
}

TEST(SessionData, OlderShapesAndRepeatedKeys) {
  // "todos" reads as the plan steps and is written back as "tasks".
  std::string doc = minimal_document();
  // 10 is the length of "tasks":[] with its quotes, so the whole member is replaced and the
  // document does not hold both names.
  doc.replace(doc.find(R"("tasks":[])"), 10,
              R"("todos":[{"id":"t1","content":"do","status":"pending","priority":"medium"}])");
  const auto d = SessionData::from_text(doc);
  ASSERT_EQ(d.tasks.size(), 1u);
  EXPECT_NE(testing::record_text(d).find(R"("tasks":[{"id":"t1")"), std::string::npos);

  // A key given twice keeps its last value; unknown keys are dropped.
  std::string twice = minimal_document(minimal_config(), R"(,"id":"s2","extra":{"a":1})");
  const auto last = SessionData::from_text(twice);
  EXPECT_EQ(last.id, "s2");
  EXPECT_EQ(testing::record_text(last).find("extra"), std::string::npos);

  // A credential is read but never written.
  const auto with_key = SessionData::from_text(
      minimal_document(minimal_config(), R"(,"llm_config":{"provider":"p","model":"m","api_key":"sk-1"})"));
  ASSERT_TRUE(with_key.llm_config.has_value());
  EXPECT_EQ(with_key.llm_config->api_key, "sk-1");
  const std::string written = testing::record_text(with_key);
  EXPECT_EQ(written.find("sk-1"), std::string::npos);
  // base_url was not in the input and is written as null, unlike an absent model_name in the
  // session record.
  EXPECT_NE(written.find(R"("llm_config":{"provider":"p","model":"m","base_url":null})"), std::string::npos);
  // An explicit null reads the same as a missing key.
  EXPECT_FALSE(SessionData::from_text(minimal_document(minimal_config(), R"(,"llm_config":null)"))
                   .llm_config.has_value());
}

TEST(SessionData, NonFiniteNumbersStayReadable) {
  SessionData d = minimal();
  // to_json replaces a NaN cost with 0.0; the infinite percent sits in the nested usage record and
  // has to come back as 0 too.
  d.total_cost = std::numeric_limits<double>::quiet_NaN();
  d.context_usage.percent = std::numeric_limits<float>::infinity();
  const auto back = SessionData::from_text(testing::record_text(d));
  EXPECT_EQ(back.total_cost, 0.0);
  EXPECT_EQ(back.context_usage.percent, 0.0f);
}

TEST(SessionData, ToolNamesFromDefinitions) {
  EXPECT_TRUE(SessionData::tool_names_from_definitions({}).empty());
  const std::vector<llm::ToolDefinition> defs{{"read", "", json::Value::object()},
                                              {"read", "", json::Value::object()}};
  EXPECT_EQ(SessionData::tool_names_from_definitions(defs), (std::vector<std::string>{"read", "read"}));
}

}  // namespace
}  // namespace nyx::store
