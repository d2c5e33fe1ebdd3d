/*
 * Holds the tests for the runtime's public error and for the names of session build resources. A
 * table of errors made through the factories is run through one loop that compares display text,
 * what(), host code and debug form. Further tests check the numbering of kinds, which kinds expose
 * a cause and of what type, and that a copied error carries a cause of its own. The texts are
 * compared whole, so a change of wording in the error code has to be matched here.
 */
#include "core/error/code_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "base/json/parser.hpp"

namespace nyx::error {
namespace {

json::Error a_json_error() {
  try {
    json::parse("{\"a\":1,\"a\":2}");
  } catch (const json::Error& e) {
    // Copied out by value, since the caught object ends with its handler.
    return e;
  }
  // Reached only if the parser accepts the repeated key; the table row for Serialization then
  // fails on its text.
  return json::Error("no error");
}

TEST(CodeError, DisplayCodeAndDebugForms) {
  struct Case {
    CodeError error;
    const char* display;
    const char* code;
    const char* debug;
  };
  // The two Io rows differ on purpose: a bare system-category code shows as "(os error 2)", while
  // a generic-category error built with "open x" shows its own what(). The first needs the ~
  // delimiter in its raw string because the text itself contains )" and would end a plain one
  // early. The last row shows that display text keeps a line break and quotes raw, while the debug
  // form escapes them.
  const Case cases[] = {
      {CodeError::config("bad key"), "Config error: bad key", "CONFIG_ERROR", R"(Config("bad key"))"},
      {CodeError::llm("HTTP 500"), "LLM error: HTTP 500", "LLM_ERROR", R"(Llm("HTTP 500"))"},
      {CodeError::tool("bash", "exit 1"), "Tool error: bash: exit 1", "TOOL_ERROR",
       R"(Tool { tool: "bash", message: "exit 1" })"},
      {CodeError::session("gone"), "Session error: gone", "SESSION_ERROR", R"(Session("gone"))"},
      {CodeError::session_configuration("maxTurns", "must be positive"),
       "Invalid session configuration for 'maxTurns': must be positive", "SESSION_CONFIGURATION_ERROR",
       R"(SessionConfiguration { field: "maxTurns", message: "must be positive" })"},
      {CodeError::session_initialization(SessionBuildResource::Queue, "disk full"),
       "Failed to initialize session queue: disk full", "SESSION_INITIALIZATION_ERROR",
       R"(SessionInitialization { resource: Queue, message: "disk full" })"},
      {CodeError::async_session_build_required(SessionBuildResource::Mcp),
       "MCP requires asynchronous session construction; use Agent::session_builder(...).build().await",
       "ASYNC_SESSION_BUILD_REQUIRED", "AsyncSessionBuildRequired { resource: Mcp }"},
      {CodeError::session_closed("s-1"), "Session 's-1' is closed", "SESSION_CLOSED",
       R"(SessionClosed { session_id: "s-1" })"},
      {CodeError::session_busy("s-1"), "Session 's-1' already has an active operation", "SESSION_BUSY",
       R"(SessionBusy { session_id: "s-1" })"},
      {CodeError::budget_exhausted("tokens", "limit 10 reached"),
       "Budget exhausted on 'tokens': limit 10 reached", "BUDGET_EXHAUSTED",
       R"(BudgetExhausted { resource: "tokens", reason: "limit 10 reached" })"},
      {CodeError::security("blocked"), "Security error: blocked", "SECURITY_ERROR", R"(Security("blocked"))"},
      {CodeError::context("no dir"), "Context error: no dir", "CONTEXT_ERROR", R"(Context("no dir"))"},
      {CodeError::mcp("down"), "MCP error: down", "MCP_ERROR", R"(Mcp("down"))"},
      {CodeError::queue("full"), "Queue error: full", "QUEUE_ERROR", R"(Queue("full"))"},
      {CodeError::io(std::error_code(ENOENT, std::system_category())),
       "IO error: No such file or directory (os error 2)", "IO_ERROR",
       R"~(Io("No such file or directory (os error 2)"))~"},
      {CodeError::io(std::system_error(std::error_code(EACCES, std::generic_category()), "open x")),
       "IO error: open x: Permission denied", "IO_ERROR", R"(Io("open x: Permission denied"))"},
      {CodeError::serialization(a_json_error()),
       "Serialization error: duplicate field `a` at line 1 column 10", "SERIALIZATION_ERROR",
       R"(Serialization("duplicate field `a` at line 1 column 10"))"},
      {CodeError::internal(nyx::Error("read failed", nyx::Error("permission denied"))),
       "read failed: permission denied", "INTERNAL_ERROR", R"(Internal("read failed: permission denied"))"},
      {CodeError::internal(std::runtime_error("plain")), "plain", "INTERNAL_ERROR", R"(Internal("plain"))"},
      {CodeError::tool("say", "line1\n\"quoted\""), "Tool error: say: line1\n\"quoted\"", "TOOL_ERROR",
       R"(Tool { tool: "say", message: "line1\n\"quoted\"" })"},
  };
  for (const auto& c : cases) {
    // Names the failing row by its display text, as all rows share the same checks.
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.message(), c.display);
    // what() gives a char pointer, so the contents need STREQ; EXPECT_EQ would compare addresses.
    EXPECT_STREQ(c.error.what(), c.display);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
}

TEST(CodeError, KindsFollowTheDeclaredOrder) {
  // kind() is the payload's variant index, so 0 and 16 pin both ends of the 17 alternatives. An
  // alternative inserted before Internal would move it to 17, but two swapped in the middle would
  // leave both numbers as they are.
  EXPECT_EQ(static_cast<int>(CodeError::config("").kind()), 0);
  EXPECT_EQ(static_cast<int>(CodeError::internal("x").kind()), 16);
  EXPECT_EQ(error_code(CodeError::Kind::Serialization), "SERIALIZATION_ERROR");
  EXPECT_EQ(kind_name(CodeError::Kind::AsyncSessionBuildRequired), "AsyncSessionBuildRequired");
}

TEST(CodeError, Causes) {
  // These kinds carry only strings or a resource, with no exception object to hand out as a cause.
  for (const auto& e : {CodeError::config("x"), CodeError::tool("t", "m"), CodeError::session_busy("s"),
                        CodeError::async_session_build_required(SessionBuildResource::RlTrajectory)}) {
    EXPECT_EQ(e.cause(), nullptr) << e.message();
  }

  // Kept in a named local because the cause pointer is read after the call and must not outlive
  // its error.
  auto io = CodeError::io(std::error_code(ENOENT, std::system_category()));
  const auto* io_cause = dynamic_cast<const std::system_error*>(io.cause());
  ASSERT_NE(io_cause, nullptr);
  EXPECT_EQ(io_cause->code().value(), ENOENT);

  auto ser = CodeError::serialization(a_json_error());
  const auto* ser_cause = dynamic_cast<const json::Error*>(ser.cause());
  ASSERT_NE(ser_cause, nullptr);
  EXPECT_EQ(ser_cause->line(), 1u);

  // The wrapped error itself, so a walk continues into its own chain.
  auto internal = CodeError::internal(nyx::Error("read failed", nyx::Error("permission denied")));
  const auto* inner = dynamic_cast<const nyx::Error*>(internal.cause());
  ASSERT_NE(inner, nullptr);
  // message() is the outermost layer alone, while chain() lists the layers from the outside in.
  EXPECT_EQ(inner->message(), "read failed");
  EXPECT_EQ(inner->chain(), (std::vector<std::string>{"read failed", "permission denied"}));
}

TEST(CodeError, CopiesKeepTheirCause) {
  auto original = CodeError::internal(nyx::Error("outer", nyx::Error("inner")));
  CodeError copy = original;
  ASSERT_NE(copy.cause(), nullptr);
  // The addresses must differ: a copy that pointed into the original would dangle once the
  // original is gone.
  EXPECT_NE(copy.cause(), original.cause());
  EXPECT_STREQ(copy.cause()->what(), "outer: inner");
}

TEST(SessionBuildResource, Names) {
  struct Case {
    SessionBuildResource r;
    const char* display;
    const char* debug;
  };
  // One row for each enumerator, written by hand, so a new resource needs its own row. Display and
  // debug names are separate spellings: Queue is "session queue" to users and "Queue" in logs.
  const Case cases[] = {
      {SessionBuildResource::MemoryStore, "memory store", "MemoryStore"},
      {SessionBuildResource::SessionStore, "session store", "SessionStore"},
      {SessionBuildResource::Queue, "session queue", "Queue"},
      {SessionBuildResource::Mcp, "MCP", "Mcp"},
      {SessionBuildResource::RlTrajectory, "RL trajectory recorder", "RlTrajectory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_name(c.r), c.display);
    EXPECT_EQ(debug_name(c.r), c.debug);
  }
}

}  // namespace
}  // namespace nyx::error
