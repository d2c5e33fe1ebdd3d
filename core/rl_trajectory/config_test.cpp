/*
 * Checks how mode words, trajectory settings and run identifiers are read, using maps in place of
 * the process environment so that the outcome does not depend on the machine. Settings are
 * compared as whole structs, which also catches a change in a field that a case does not mention.
 * Failures are compared by their exact message.
 */
#include "core/rl_trajectory/config.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/error.hpp"
#include "base/json/writer.hpp"

namespace nyx::rl_trajectory {
namespace {

using Vars = std::map<std::string, std::string>;

// The map is moved into the closure, so the returned lookup owns its variables and may outlive the
// caller's map. A missing name gives nullopt, while a blank value is returned as it stands and
// left for env_first to skip.
EnvLookup env_of(Vars vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(RlTrajectoryMode, Words) {
  for (const char* w : {"", "0", "off", " NONE ", "False"}) {
    EXPECT_EQ(parse_rl_trajectory_mode(w), RlTrajectoryMode::Off) << w;
  }
  // The last word is wrapped in a no-break space and a tab, which shows that trimming covers
  // Unicode white space and not just ASCII blanks.
  for (const char* w : {"1", "on", "RL", "yes", "true", "full", "train", "trace", "debug", "enabled",
                        "compact", "training", "\u00a0Trajectory\t"}) {
    EXPECT_EQ(parse_rl_trajectory_mode(w), RlTrajectoryMode::On) << w;
  }
  // Near misses must stay unknown: a blank inside a word is not removed, trailing punctuation is
  // not ignored, and a non-ASCII capital is not folded to an ASCII letter.
  for (const char* w : {"verbose", "o n", "ON!", "\u0130"}) {
    EXPECT_EQ(parse_rl_trajectory_mode(w), std::nullopt) << w;
  }
}

TEST(EnvFirst, SkipsUnsetBlankAndNonUtf8Values) {
  // A is blank and B holds a byte that cannot occur in UTF-8, so C is the first usable value. It
  // comes back as " x " because trimming serves the blank test and does not alter the result.
  const auto env = env_of({{"A", " \t"}, {"B", "\xff"}, {"C", " x "}, {"D", "y"}});
  EXPECT_EQ(env_first(env, {"A", "B", "C", "D"}), " x ");
  EXPECT_EQ(env_first(env, {"Z", "D"}), "y");
  EXPECT_EQ(env_first(env, {"A", "B", "Z"}), std::nullopt);
}

// Returns the message of the Error that from_env throws. The fallback text makes a missing error
// show up as a plain string mismatch; an exception of another type escapes and fails the test.
std::string from_env_error(Vars vars) {
  try {
    RlTrajectoryConfig::from_env(env_of(std::move(vars)));
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(RlTrajectoryConfig, FromEnvironment) {
  struct Case {
    const char* name;
    Vars vars;
    std::optional<RlTrajectoryConfig> want;
  };
  // Builds the expected settings by position, so the arguments must follow the field order of
  // RlTrajectoryConfig: path, maximum, mode, include_messages.
  const auto on = [](const char* path, std::uint64_t max = kDefaultMaxTextBytes, bool include = true) {
    return RlTrajectoryConfig{path, max, RlTrajectoryMode::On, include};
  };
  // The pairs of variables are tested for precedence as well as value: an "off" in the first mode
  // variable beats an "on" in the second, but a blank first variable gives way to it.
  const Case cases[] = {
      {"nothing set", {}, std::nullopt},
      {"mode with blanks and a path",
       {{"NYX_CODE_TRAJECTORY_MODE", " On "}, {"NYX_CODE_TRAJECTORY_PATH", "t.jsonl"}},
       on("t.jsonl")},
      {"off with a path",
       {{"NYX_CODE_TRAJECTORY_MODE", "off"}, {"NYX_CODE_TRAJECTORY_PATH", "t.jsonl"}},
       std::nullopt},
      {"only the second path variable", {{"NYX_CODE_RL_TRAJECTORY_PATH", "rl.jsonl"}}, on("rl.jsonl")},
      {"first mode variable wins",
       {{"NYX_CODE_TRAJECTORY_MODE", "off"},
        {"NYX_CODE_RL_TRAJECTORY_MODE", "on"},
        {"NYX_CODE_TRAJECTORY_PATH", "p"}},
       std::nullopt},
      {"blank mode falls through",
       {{"NYX_CODE_TRAJECTORY_MODE", "  "},
        {"NYX_CODE_RL_TRAJECTORY_MODE", "on"},
        {"NYX_CODE_TRAJECTORY_PATH", "p"}},
       on("p")},
      {"blank path falls through",
       {{"NYX_CODE_TRAJECTORY_PATH", " "}, {"NYX_CODE_RL_TRAJECTORY_PATH", "q"}},
       on("q")},
      {"path kept with its blanks", {{"NYX_CODE_TRAJECTORY_PATH", " p "}}, on(" p ")},
      {"maximum with plus",
       {{"NYX_CODE_TRAJECTORY_PATH", "p"}, {"NYX_CODE_TRAJECTORY_MAX_TEXT_BYTES", "+4096"}},
       on("p", 4096)},
      {"maximum zero",
       {{"NYX_CODE_TRAJECTORY_PATH", "p"}, {"NYX_CODE_RL_TRAJECTORY_MAX_TEXT_BYTES", "0"}},
       on("p", 0)},
      {"include messages NO",
       {{"NYX_CODE_TRAJECTORY_PATH", "p"}, {"NYX_CODE_TRAJECTORY_INCLUDE_MESSAGES", " NO "}},
       on("p", kDefaultMaxTextBytes, false)},
      {"include messages maybe",
       {{"NYX_CODE_TRAJECTORY_PATH", "p"}, {"NYX_CODE_RL_TRAJECTORY_INCLUDE_MESSAGES", "maybe"}},
       on("p")},
  };
  for (const auto& c : cases) {
    // Adds the case name to a failure, since the comparison by itself does not tell which row was
    // running.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RlTrajectoryConfig::from_env(env_of(c.vars)), c.want);
  }
  // The number is parsed untrimmed, so a leading blank spoils it. The last value is 2^64, one more
  // than a 64-bit unsigned integer holds, and it gives the default instead of wrapping to 0.
  for (const char* bad : {" 4096", "-1", "4k", "18446744073709551616"}) {
    const auto config = RlTrajectoryConfig::from_env(
        env_of({{"NYX_CODE_TRAJECTORY_PATH", "p"}, {"NYX_CODE_TRAJECTORY_MAX_TEXT_BYTES", bad}}));
    EXPECT_EQ(config->max_text_bytes, kDefaultMaxTextBytes) << bad;
  }
}

TEST(RlTrajectoryConfig, FromEnvironmentErrors) {
  // The message quotes the word as it was read, hence the two blanks before "verbose": one from
  // the message and one from the value.
  EXPECT_EQ(from_env_error({{"NYX_CODE_RL_TRAJECTORY_MODE", " verbose"}, {"NYX_CODE_TRAJECTORY_PATH", "p"}}),
            "invalid NYX_CODE_RL_TRAJECTORY_MODE:  verbose");
  EXPECT_EQ(from_env_error({{"NYX_CODE_TRAJECTORY_MODE", "on"}}),
            "NYX_CODE_TRAJECTORY_PATH is required when trajectory mode is on");
  // A blank path counts as missing, so it ends in the same error as an unset one.
  EXPECT_EQ(from_env_error({{"NYX_CODE_TRAJECTORY_MODE", "on"}, {"NYX_CODE_TRAJECTORY_PATH", "  "}}),
            "NYX_CODE_TRAJECTORY_PATH is required when trajectory mode is on");
}

TEST(RlTrajectoryContext, IdentifiersFromTheEnvironment) {
  // NYX_CODE_RUN_ID comes before NYX_RUN_ID in the lookup order, so "code" wins over "plain". The
  // blank group variable falls through to "g".
  const auto context = RlTrajectoryContext::from_env(env_of({{"NYX_CODE_RUN_ID", "code"},
                                                             {"NYX_RUN_ID", "plain"},
                                                             {"TASK_ID", " t "},
                                                             {"NYX_CODE_RL_GROUP_ID", " "},
                                                             {"NYX_CODE_GROUP_ID", "g"}}));
  EXPECT_EQ(context, (RlTrajectoryContext{"code", " t ", "g", std::nullopt, std::nullopt}));
  // The two unset identifiers leave no key behind, and " t " keeps its blanks in the output.
  EXPECT_EQ(json::to_string(context.to_value()), R"({"group_id":"g","run_id":"code","task_id":" t "})");
  const auto rl_first =
      RlTrajectoryContext::from_env(env_of({{"NYX_CODE_RUN_ID", "code"}, {"NYX_CODE_RL_RUN_ID", "rl"}}));
  EXPECT_EQ(rl_first.run_id, "rl");
  EXPECT_EQ(json::to_string(RlTrajectoryContext{}.to_value()), "{}");
}

}  // namespace
}  // namespace nyx::rl_trajectory
