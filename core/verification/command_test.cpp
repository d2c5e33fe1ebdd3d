/*
 * Checks the path from a command to its check, before a run and after one, along with the
 * command's JSON forms. The outcome rules run through a table of exit codes and errors, while
 * evidence has its own test because it depends on metadata alone.
 */
#include "core/verification/command.hpp"

#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "base/json/writer.hpp"

namespace nyx::verification {
namespace {

using S = VerificationStatus;

TEST(VerificationCommand, MakeRequiredAndToCheck) {
  auto c =
      VerificationCommand::make_required("node:lint", "lint", "Run JavaScript lint checks", "npm run lint");
  EXPECT_TRUE(c.required);
  EXPECT_EQ(c.timeout_ms, std::nullopt);
  // Clearing the flag by hand is how an optional command is made; the check must take over the
  // changed value.
  c.required = false;
  const VerificationCheck check = c.to_check();
  EXPECT_EQ(check.id, "node:lint");
  EXPECT_EQ(check.kind, "lint");
  EXPECT_EQ(check.description, "Run JavaScript lint checks");
  EXPECT_EQ(check.status, S::NeedsReview);
  EXPECT_FALSE(check.required);
  EXPECT_EQ(check.suggested_tools, std::vector<std::string>{"bash"});
  EXPECT_TRUE(check.evidence_uris.empty());
  EXPECT_EQ(check.residual_risk, std::nullopt);
}

TEST(VerificationCommand, CheckFromExecution) {
  const auto cmd = VerificationCommand::make_required("rust:test", "test", "Run Rust tests", "cargo test");
  struct Case {
    const char* name;
    std::int32_t exit_code;
    std::optional<std::string> error;
    S status;
    std::optional<std::string> risk;
  };
  // Exit codes on both sides of zero fail, down to the lowest 32-bit value, whose digits must
  // appear in full in the message. The last two rows show that an error decides both status and
  // text, even with exit code 0 or with an empty message.
  const Case cases[] = {
      {"exit 0", 0, std::nullopt, S::Passed, std::nullopt},
      {"exit 2", 2, std::nullopt, S::Failed, "verification command exited with code 2: cargo test"},
      {"negative exit", -1, std::nullopt, S::Failed, "verification command exited with code -1: cargo test"},
      {"lowest exit", INT32_MIN, std::nullopt, S::Failed,
       "verification command exited with code -2147483648: cargo test"},
      {"error with exit 0", 0, "spawn failed", S::Failed, "verification command could not run: spawn failed"},
      {"error wins over exit code", 9, "", S::Failed, "verification command could not run: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null metadata pointer stands for no metadata, so each row must end without evidence.
    const VerificationCheck check = cmd.check_from_execution(c.exit_code, nullptr, c.error);
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(check.residual_risk, c.risk);
    EXPECT_TRUE(check.required);
    EXPECT_EQ(check.suggested_tools, std::vector<std::string>{"bash"});
    EXPECT_TRUE(check.evidence_uris.empty());
  }
}

TEST(VerificationCommand, EvidenceFromMetadata) {
  const auto cmd = VerificationCommand::make_required("go:test", "test", "Run Go tests", "go test ./...");
  const json::Value metadata = json::parse(
      R"({"exit_code":0,"artifact_uri":"nyx://b","parts":[{"artifact_uri":"nyx://a"},{"x":{"artifact_uri":"nyx://b"}}]})");
  EXPECT_EQ(cmd.check_from_execution(0, &metadata, std::nullopt).evidence_uris,
            (std::vector<std::string>{"nyx://a", "nyx://b"}));

  // Metadata without any reference leaves the evidence list empty, and the written check must then
  // lack the member altogether.
  const json::Value no_uris = json::parse(R"({"exit_code":1,"stdout":"x"})");
  const VerificationCheck check = cmd.check_from_execution(1, &no_uris, std::nullopt);
  std::string text;
  json::Writer w(text);
  check.to_json(w);
  EXPECT_EQ(text.find("evidence_uris"), std::string::npos) << text;
}

TEST(VerificationCommand, JsonForms) {
  auto c = VerificationCommand::make_required("a", "test", "d", "make check");
  std::string text;
  json::Writer w(text);
  c.to_json(w);
  // The streamed form keeps the declared order and has no "timeout_ms" while none is set.
  EXPECT_EQ(text, R"({"id":"a","kind":"test","description":"d","command":"make check","required":true})");
  c.timeout_ms = 1500;
  // The value form sorts its keys, so "command" now comes first and "id" third.
  EXPECT_EQ(
      json::to_string(c.to_value()),
      R"({"command":"make check","description":"d","id":"a","kind":"test","required":true,"timeout_ms":1500})");
}

}  // namespace
}  // namespace nyx::verification
