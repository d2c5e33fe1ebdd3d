// Path rules of a session as a host sets them, driven by a scripted model over
// the real chat-completions client, on a workspace of real files and links:
// a guarded file is guarded under every spelling that reaches it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/agent_api/agent_sessions.hpp"
#include "core/agent_api/conversation_runtime.hpp"
#include "core/agent_api/session_facade.hpp"
#include "core/agent_api/session_test_fixture.hpp"
#include "core/hitl/reject_all_confirmation.hpp"
#include "core/hooks/hook_engine.hpp"
#include "core/hooks/hook_event.hpp"
#include "core/permissions/permission_policy.hpp"
#include "core/skills/skill_registry.hpp"
#include "testing/llm/openai_stream_turns.hpp"

namespace nyx::agent_api {
namespace {

namespace fs = std::filesystem;
using nyx::testing::OpenAiFixture;
using permissions::PermissionDecision;
using permissions::PermissionPolicy;

constexpr std::string_view kSecret = "the-launch-code-4711";

// Blocks every call it is bound to and keeps the arguments hosts were shown.
class BlockingGuard final : public hooks::HookHandler {
 public:
  hooks::HookResponse handle(const hooks::HookEvent& event) override {
    std::lock_guard lock(mu);
    seen.push_back(event.to_value()["payload"]);
    return hooks::HookResponse::block("guarded path");
  }
  std::mutex mu;
  std::vector<json::Value> seen;
};

// secrets/key is guarded; docs is a link to secrets, alias one to the root.
class SessionPathRulesTest : public OpenAiSessionTest {
 protected:
  SessionPathRulesTest() {
    workspace.write("secrets/key", std::string(kSecret) + "\n");
    workspace.write("public/notes", "nothing to hide\n");
    fs::create_directory_symlink("secrets", workspace / "docs");
    fs::create_directory_symlink(".", workspace / "alias");
  }

  // Every way of naming secrets/key that the backend opens as that file.
  std::vector<std::string> spellings() const {
    return {"./secrets/key", (fs::canonical(workspace.path()) / "secrets/key").string(), "alias/secrets/key",
            "docs/key"};
  }

  // One session on `policy` (and the options `shape` adds) where the model
  // makes one call, then answers; gives what the model was told of the call.
  std::string tool_reply(PermissionPolicy policy, std::string tool, json::Value args,
                         const std::function<void(SessionOptions&)>& shape = {},
                         const std::shared_ptr<BlockingGuard>& guard = nullptr) {
    server.answer({OpenAiFixture::stream(nyx::testing::openai::stream_tool_turn({{"call_1", tool, args}})),
                   OpenAiFixture::stream(nyx::testing::openai::stream_text_turn({"done"}))});
    SessionOptions o = SessionOptions{}.with_permission_policy(std::move(policy));
    o.llm_client = client;
    if (shape) shape(o);
    auto s = rt.block_on(create_session_async(agent, workspace.path().string(), std::move(o)));
    if (guard) {
      s->hook_engine->register_hook(hooks::Hook::make("guard", hooks::HookEventType::PreToolUse)
                                        .with_matcher(hooks::HookMatcher{.path_pattern = "secrets/**"}));
      s->hook_engine->register_handler("guard", guard, hooks::HandlerMode::NonBlocking);
    }
    const std::size_t before = server.request_count();
    rt.block_on(send_with_attachments(s, "go", {}, std::nullopt));
    std::string reply;
    for (std::size_t i = before; i < server.request_count(); ++i) {
      const json::Value body = server.request_body(i);
      EXPECT_EQ(body.dump().find(kSecret), std::string::npos) << "the file reached the model";
      for (const auto& m : body["messages"]) {
        if (m["role"] == "tool") reply = m["content"].get<std::string>();
      }
    }
    return reply;
  }

  static PermissionPolicy allowing(std::vector<std::string> deny, std::vector<std::string> ask = {}) {
    PermissionPolicy p = PermissionPolicy::deny_all({}, deny);
    for (auto& r : ask) p.ask.emplace_back(std::move(r));
    p.default_decision = PermissionDecision::Allow;
    return p;
  }
};

TEST_F(SessionPathRulesTest, AGuardedFileIsRefusedUnderEverySpelling) {
  const auto reject_asks = [](SessionOptions& o) {
    o.confirmation_manager = std::make_shared<hitl::RejectAllConfirmation>();
  };
  for (const std::string& path : spellings()) {
    SCOPED_TRACE(path);
    const json::Value args = {{"file_path", path}};
    EXPECT_EQ(tool_reply(allowing({"Read(secrets/**)"}), "read", args),
              "Permission denied: Tool 'read' is blocked by permission policy.");
    EXPECT_NE(tool_reply(allowing({}, {"Read(secrets/**)"}), "read", args, reject_asks)
                  .find("execution was REJECTED by the user"),
              std::string::npos);
    auto guard = std::make_shared<BlockingGuard>();
    EXPECT_EQ(tool_reply(allowing({}), "read", args, {}, guard), "Tool 'read' blocked by hook: guarded path");
    // The hook was shown the call as the model wrote it.
    ASSERT_EQ(guard->seen.size(), 1u);
    EXPECT_EQ(guard->seen[0]["args"], args);
    EXPECT_FALSE(guard->seen[0].contains("reached_path"));
  }
  // The same guards let an unguarded file through, however it is named.
  const json::Value open_file = {{"file_path", "alias/public/notes"}};
  EXPECT_NE(tool_reply(allowing({"Read(secrets/**)"}, {"Read(docs/**)"}), "read", open_file, reject_asks)
                .find("nothing to hide"),
            std::string::npos);
  EXPECT_NE(tool_reply(allowing({}), "read", open_file, {}, std::make_shared<BlockingGuard>())
                .find("nothing to hide"),
            std::string::npos);
}

// A patch is judged by the file it changes: a write or edit rule on it
// refuses the patch before anything is written, through a link too.
TEST_F(SessionPathRulesTest, APatchOfAGuardedFileWritesNothing) {
  // Were it applied, its mismatch would quote the file back to the model.
  const std::string diff = "@@ -1 +1 @@\n-guess\n+changed\n";
  for (const std::string& path : spellings()) {
    SCOPED_TRACE(path);
    EXPECT_EQ(tool_reply(allowing({"Edit(secrets/**)"}), "patch", {{"file_path", path}, {"diff", diff}}),
              "Permission denied: Tool 'patch' is blocked by permission policy.");
    EXPECT_EQ(workspace.read("secrets/key"), std::string(kSecret) + "\n");
  }
  EXPECT_TRUE(
      tool_reply(allowing({"Write(secrets/**)"}), "patch",
                 {{"file_path", "alias/public/notes"}, {"diff", "@@ -1 +1 @@\n-nothing to hide\n+open\n"}})
          .starts_with("Applied 1 hunk(s) to "));
  EXPECT_EQ(workspace.read("public/notes"), "open\n");
}

// A skill's forked run narrows the session's rules and keeps their view of
// the files paths reach, and the session's blocking hooks fire in it too.
TEST_F(SessionPathRulesTest, ASkillsForkedRunKeepsTheGuard) {
  using nyx::testing::openai::answer_text_turn;
  using nyx::testing::openai::answer_tool_turn;
  using nyx::testing::openai::stream_text_turn;
  using nyx::testing::openai::stream_tool_turn;
  auto registry = std::make_shared<skills::SkillRegistry>();
  skills::Skill reader;
  reader.name = "reader";
  reader.description = "Reads files";
  reader.allowed_tools = "read";
  reader.content = "Read what you are asked to.";
  registry->register_unchecked(std::make_shared<const skills::Skill>(std::move(reader)));
  struct Case {
    std::string name;
    PermissionPolicy policy;
    bool hooked;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"deny rule", allowing({"Read(secrets/**)"}), false,
       "Permission denied: Tool 'read' is blocked by permission policy."},
      {"blocking hook", allowing({}), true, "Tool 'read' blocked by hook: guarded path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.answer({
        OpenAiFixture::stream(stream_tool_turn({{"outer", "Skill", {{"skill_name", "reader"}}}})),
        // The forked run does not stream.
        OpenAiFixture::completion(answer_tool_turn({{"inner", "read", {{"file_path", "docs/key"}}}})),
        OpenAiFixture::completion(answer_text_turn("nothing to report")),
        OpenAiFixture::stream(stream_text_turn({"done"})),
    });
    SessionOptions o = SessionOptions{}.with_permission_policy(c.policy).with_skill_registry(registry);
    o.llm_client = client;
    o.planning_mode = prompts::PlanningMode::Disabled;  // no analysis call before the child's turns
    auto s = rt.block_on(create_session_async(agent, workspace.path().string(), std::move(o)));
    auto guard = std::make_shared<BlockingGuard>();
    if (c.hooked) {
      s->hook_engine->register_hook(hooks::Hook::make("guard", hooks::HookEventType::PreToolUse)
                                        .with_matcher(hooks::HookMatcher{.path_pattern = "secrets/**"}));
      s->hook_engine->register_handler("guard", guard, hooks::HandlerMode::NonBlocking);
    }
    const std::size_t before = server.request_count();
    rt.block_on(send_with_attachments(s, "go", {}, std::nullopt));
    ASSERT_EQ(server.request_count(), before + 4);
    for (std::size_t i = before; i < before + 4; ++i)
      EXPECT_EQ(server.request_body(i).dump().find(kSecret), std::string::npos);
    EXPECT_EQ(server.request_body(before + 2)["messages"].back()["content"], c.refusal);
    EXPECT_EQ(guard->seen.size(), c.hooked ? 1u : 0u);
  }
}

}  // namespace
}  // namespace nyx::agent_api
