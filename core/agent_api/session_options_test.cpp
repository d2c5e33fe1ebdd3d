/*
 * Checks the option builders by reading the fields they leave behind; no session is built. The
 * cases centre on what a later call does to an earlier one: exclusive stores displace each other,
 * a new policy replaces both of its forms, and a new skill registry drops the directories
 * collected so far. Numeric limits and the defaults of an untouched object are covered too.
 */
#include "core/agent_api/session_options.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "base/log.hpp"
#include "core/security/default_security_provider.hpp"
#include "core/skills/skill_registry.hpp"
#include "core/store/memory_session_store.hpp"
#include "memory/file_memory_store.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent_api {
namespace {

// Both orders are tried for the session store, since each builder has to clear the field the other
// one sets.
TEST(SessionOptions, StoreAndMemoryBuildersKeepOnlyTheLastChoice) {
  auto shared = std::make_shared<store::MemorySessionStore>();
  auto a = SessionOptions{}.with_file_session_store("/tmp/sessions").with_session_store(shared);
  EXPECT_EQ(a.session_store, shared);
  EXPECT_EQ(a.file_session_store_dir, std::nullopt);
  auto b = SessionOptions{}.with_session_store(shared).with_file_session_store("/tmp/sessions");
  EXPECT_EQ(b.session_store, nullptr);
  EXPECT_EQ(b.file_session_store_dir, "/tmp/sessions");

  SessionOptions c;
  // Assigned directly, as no builder sets this field; the point is that with_file_memory clears
  // it.
  c.memory_store = std::make_shared<memory::FileMemoryStore>("/tmp/unused", memory::DateClock::system(),
                                                             std::vector<memory::IndexEntry>{});
  // The builder returns a separate object, so `c` can be both the source and the target here.
  c = std::move(c).with_file_memory("/tmp/memory");
  EXPECT_EQ(c.memory_store, nullptr);
  EXPECT_EQ(c.file_memory_dir, "/tmp/memory");
}

TEST(SessionOptions, NumericBuildersClampWhatTheyMust) {
  auto o = SessionOptions{}.with_max_parallel_tasks(0).with_duplicate_tool_call_threshold(0);
  EXPECT_EQ(o.max_parallel_tasks, 1u);
  EXPECT_EQ(o.duplicate_tool_call_threshold, 1u);
  EXPECT_EQ(SessionOptions{}.with_auto_compact_threshold(1.5f).auto_compact_threshold, 1.0f);
  EXPECT_EQ(SessionOptions{}.with_auto_compact_threshold(-2.0f).auto_compact_threshold, 0.0f);
  EXPECT_EQ(SessionOptions{}.with_auto_compact_threshold(0.25f).auto_compact_threshold, 0.25f);
  // NaN is not equal to itself, so an equality check would fail even when the value was kept.
  EXPECT_TRUE(std::isnan(*SessionOptions{}.with_auto_compact_threshold(NAN).auto_compact_threshold));
}

TEST(SessionOptions, PermissionPolicySetsRecordAndItsOwnCheckerCopy) {
  auto first = permissions::PermissionPolicy::deny_all({}, {"Bash(*)"});
  auto second = permissions::PermissionPolicy::allow_all({}, {"Read(*)"});
  // Set twice with opposing policies, so that a record or a checker left over from the first call
  // would show.
  auto o = SessionOptions{}.with_permission_policy(first).with_permission_policy(second);
  EXPECT_EQ(o.permission_policy, second);
  auto checker = std::dynamic_pointer_cast<permissions::PermissionPolicy>(o.permission_checker);
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(*checker, second);
  // Equal contents alone would not tell a copy from a shared object, so the addresses are compared
  // too.
  EXPECT_NE(static_cast<const void*>(checker.get()), static_cast<const void*>(&*o.permission_policy));
}

TEST(SessionOptions, SkillBuilders) {
  testing::TempDir dir;
  // A real skill on disk, so the registry found empty below shows that the directory was not read,
  // not that it had nothing to offer.
  dir.write("skills/a/SKILL.md", "---\nname: a\n---\n");

  auto shared = std::make_shared<skills::SkillRegistry>();
  auto o = SessionOptions{}.with_skill_registry(shared).with_skills_from_dir(dir / "skills");
  EXPECT_EQ(o.skill_registry, shared);
  // Read when a session is built, once its workspace is known; the caller's
  // registry is left as it was.
  EXPECT_TRUE(shared->list().empty());
  EXPECT_EQ(o.registry_skill_dirs, std::vector<std::filesystem::path>{dir / "skills"});
  o = std::move(o).with_builtin_skills();
  EXPECT_NE(o.skill_registry, shared);
  EXPECT_TRUE(o.skill_registry->list().empty());
  EXPECT_TRUE(o.registry_skill_dirs.empty());  // they went with the registry
  // The reverse of the first chain: the directory joins the built-in registry and goes when
  // `shared` takes that registry's place.
  o = std::move(o).with_skills_from_dir(dir / "skills").with_skill_registry(shared);
  EXPECT_TRUE(o.registry_skill_dirs.empty());

  // This directory is never created; the builder records the path without checking it and still
  // makes a registry.
  auto fresh = SessionOptions{}.with_skills_from_dir(dir / "missing");
  ASSERT_NE(fresh.skill_registry, nullptr);
  EXPECT_TRUE(fresh.skill_registry->list().empty());
}

TEST(SessionOptions, DefaultsAndDefaultSecurity) {
  SessionOptions o;
  EXPECT_FALSE(o.auto_compact || o.auto_save || o.goal_tracking);
  EXPECT_EQ(o.planning_mode, prompts::PlanningMode::Auto);
  EXPECT_EQ(o.retention_limits, std::nullopt);
  // Moves out of `o`, so this has to stay its last use.
  EXPECT_NE(std::dynamic_pointer_cast<security::DefaultSecurityProvider>(
                std::move(o).with_default_security().security_provider),
            nullptr);
}

}  // namespace
}  // namespace nyx::agent_api
