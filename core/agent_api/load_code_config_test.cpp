/*
 * Checks which sources load_code_config accepts and how it words its refusals, using files in a
 * temporary directory. load_failure turns a thrown CodeError into a value, so a table of sources
 * can be compared by kind and full message. ScopedEnv points the home variables at the directory,
 * or removes them, for the length of a scope.
 */
#include "core/agent_api/load_code_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/error/code_error.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent_api {
namespace {

using error::CodeError;

struct Failure {
  CodeError::Kind kind;
  std::string message;
};

// Empty when the source loads; an exception of another type is not caught and fails the test.
std::optional<Failure> load_failure(std::string_view source) {
  try {
    load_code_config(source);
  } catch (const CodeError& e) {
    return Failure{e.kind(), e.message()};
  }
  return std::nullopt;
}

// Sets or clears an environment variable for one test and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because setenv may invalidate the string getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // A variable that was unset is removed again rather than left empty, since the loader asks only
  // whether it exists.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LoadCodeConfig, SourcesAndRefusals) {
  testing::TempDir dir;
  dir.write("agent.qon", "default_model = \"a/b\"\n");
  dir.write("bad.qon", "providers {}\n");
  dir.write("agent.json", "{}");

  ScopedEnv home("HOME", dir.path().c_str());
  EXPECT_EQ(load_code_config("~/agent.qon").default_model, "a/b");
  EXPECT_EQ(load_code_config((dir / "agent.qon").string()).default_model, "a/b");
  // Read as a path, the last component is d" and has no dot, so there is no extension and the
  // source goes to the QON parser.
  EXPECT_EQ(load_code_config("default_model = \"c/d\"").default_model, "c/d");
  EXPECT_EQ(load_code_config("").default_model, std::nullopt);

  using K = CodeError::Kind;
  const std::string missing = (dir / "missing.qon").string();
  const std::string bad = (dir / "bad.qon").string();
  struct Case {
    std::string source;
    K kind;
    std::string message;
  };
  // The Config rows start with the error's own prefix, while the Internal ones chain their context
  // and causes with ": ". The second row expects the expanded path, because HOME is the temporary
  // directory here.
  const Case cases[] = {
      {missing, K::Config, "Config error: Config file not found: " + missing},
      {"~/missing.qon", K::Config, "Config error: Config file not found: " + missing},
      {bad, K::Internal,
       "Failed to load config: " + bad + ": Failed to parse QON config " + bad +
           R"(: Config error: providers block requires a label (e.g., providers "openai" { ... }))"},
      {"settings.hcl", K::Config,
       "Config error: HCL config files are not supported in 2.0; rename the file to .qon"},
      {"  {\"providers\": {}}", K::Config,
       "Config error: JSON config is not supported; use QON-compatible .qon config"},
      // A ".qon" path is looked for even when it starts with a brace.
      {"{x}.qon", K::Config, "Config error: Config file not found: {x}.qon"},
      {(dir / "agent.json").string(), K::Config,
       "Config error: JSON config files are not supported; use .qon"},
      // Any other source is QON text, even the name of an existing file.
      {"x = ]", K::Internal,
       "Failed to parse config as QON string: Failed to parse QON: Parse error at line 1, "
       "column 5: "
       "Unexpected token in value position: RightBracket"},
  };
  // Extensions compare exactly: "agent.QON" is QON text (a block named agent),
  // not a file.
  EXPECT_EQ(load_code_config("agent.QON"), config::CodeConfig{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto f = load_failure(c.source);
    // Stops the test before an empty failure is dereferenced below.
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->kind, c.kind);
    EXPECT_EQ(f->message, c.message);
  }
}

TEST(LoadCodeConfig, HomeFallsBackToUserProfileThenToTheSource) {
  testing::TempDir dir;
  dir.write("agent.qon", "default_model = \"p/m\"\n");
  {
    // HOME is removed, not emptied: an empty value would still count as found, and USERPROFILE
    // would not be consulted.
    ScopedEnv home("HOME", nullptr);
    ScopedEnv profile("USERPROFILE", dir.path().c_str());
    EXPECT_EQ(load_code_config("~/agent.qon").default_model, "p/m");
  }
  ScopedEnv home("HOME", nullptr);
  ScopedEnv profile("USERPROFILE", nullptr);
  auto f = load_failure("~/agent.qon");
  ASSERT_TRUE(f.has_value());
  // With neither variable the tilde stays in the path, which is then looked up as it stands.
  EXPECT_EQ(f->message, "Config error: Config file not found: ~/agent.qon");
}

}  // namespace
}  // namespace nyx::agent_api
