/*
 * Turns an error payload into its texts: a fixed code and kind name, a display message and a debug
 * form. The code and name come from a table indexed by kind, while the other two visit the payload
 * variant. The display message is built once, in the constructor, and the debug form anew on each
 * call. Both send I/O errors through io_error_text, so the two agree on their wording.
 */
#include "core/error/code_error.hpp"

#include <fmt/format.h>

#include <array>

#include "base/debug/quote.hpp"
#include "base/fs/os_error.hpp"

namespace nyx::error {
namespace {

// Inherits from several lambdas and pulls their call operators into one overload set, so that
// std::visit picks the lambda by the payload's type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets Overloaded{...} deduce its base types from the lambdas, whose types cannot be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

struct KindInfo {
  std::string_view name;
  std::string_view code;
};

// Position is the lookup key, so the rows must keep the order of CodeError::Kind: a kind numbered
// 2 reads the third row, Tool and TOOL_ERROR. A new kind needs its row at the matching place.
constexpr std::array<KindInfo, 17> kKinds = {{
    {"Config", "CONFIG_ERROR"},
    {"Llm", "LLM_ERROR"},
    {"Tool", "TOOL_ERROR"},
    {"Session", "SESSION_ERROR"},
    {"SessionConfiguration", "SESSION_CONFIGURATION_ERROR"},
    {"SessionInitialization", "SESSION_INITIALIZATION_ERROR"},
    {"AsyncSessionBuildRequired", "ASYNC_SESSION_BUILD_REQUIRED"},
    {"SessionClosed", "SESSION_CLOSED"},
    {"SessionBusy", "SESSION_BUSY"},
    {"BudgetExhausted", "BUDGET_EXHAUSTED"},
    {"Security", "SECURITY_ERROR"},
    {"Context", "CONTEXT_ERROR"},
    {"Mcp", "MCP_ERROR"},
    {"Queue", "QUEUE_ERROR"},
    {"Io", "IO_ERROR"},
    {"Serialization", "SERIALIZATION_ERROR"},
    {"Internal", "INTERNAL_ERROR"},
}};
// Catches a missing or surplus row, but not two rows in the wrong order.
static_assert(std::variant_size_v<CodeError::Payload> == kKinds.size());

std::string display(const CodeError::Payload& payload) {
  using E = CodeError;
  // There is no catch-all lambda, so a new payload type does not compile until it gets a message
  // here.
  return std::visit(
      Overloaded{
          [](const E::Config& e) { return "Config error: " + e.message; },
          [](const E::Llm& e) { return "LLM error: " + e.message; },
          [](const E::Tool& e) { return fmt::format("Tool error: {}: {}", e.tool, e.message); },
          [](const E::Session& e) { return "Session error: " + e.message; },
          [](const E::SessionConfiguration& e) {
            return fmt::format("Invalid session configuration for '{}': {}", e.field, e.message);
          },
          [](const E::SessionInitialization& e) {
            return fmt::format("Failed to initialize {}: {}", display_name(e.resource), e.message);
          },
          [](const E::AsyncSessionBuildRequired& e) {
            return fmt::format(
                "{} requires asynchronous session construction; use "
                "Agent::session_builder(...).build().await",
                display_name(e.resource));
          },
          [](const E::SessionClosed& e) { return fmt::format("Session '{}' is closed", e.session_id); },
          [](const E::SessionBusy& e) {
            return fmt::format("Session '{}' already has an active operation", e.session_id);
          },
          [](const E::BudgetExhausted& e) {
            return fmt::format("Budget exhausted on '{}': {}", e.resource, e.reason);
          },
          [](const E::Security& e) { return "Security error: " + e.message; },
          [](const E::Context& e) { return "Context error: " + e.message; },
          [](const E::Mcp& e) { return "MCP error: " + e.message; },
          [](const E::Queue& e) { return "Queue error: " + e.message; },
          [](const E::Io& e) { return "IO error: " + io_error_text(e.error); },
          [](const E::Serialization& e) { return std::string("Serialization error: ") + e.error.what(); },
          [](const E::Internal& e) { return std::string(e.error.what()); },
      },
      payload);
}

}  // namespace

// at() throws std::out_of_range for a number past the table instead of reading beyond it.
std::string_view error_code(CodeError::Kind kind) { return kKinds.at(static_cast<std::size_t>(kind)).code; }
std::string_view kind_name(CodeError::Kind kind) { return kKinds.at(static_cast<std::size_t>(kind)).name; }

std::string io_error_text(const std::system_error& error) {
  const auto& code = error.code();
  bool os = code.category() == std::system_category() || code.category() == std::generic_category();
  // Only a bare operating system error is reworded. If what() holds more than the code's own
  // message, such as a prefix given by the thrower, the texts differ and what() is kept whole, so
  // the context is not lost.
  if (os && code.message() == error.what()) return fs::os_error_text(code.value());
  return error.what();
}

// The message is made from payload_, as the parameter has been moved from by then. This needs
// payload_ to be declared before message_, because members are initialised in declaration order.
CodeError::CodeError(Payload payload) : payload_(std::move(payload)), message_(display(payload_)) {}

CodeError CodeError::internal(const std::exception& error) {
  return CodeError(Internal{nyx::Error::standing_for(error)});
}

std::string_view CodeError::code() const { return error_code(kind()); }

std::string CodeError::debug_string() const {
  using debug::quote;
  std::string name(kind_name(kind()));
  // Lambdas with an exact type win over the generic one at the end, which serves the payloads with
  // a lone message member. A new payload with a message but other fields besides would compile
  // through it and silently lose those fields, so it needs its own lambda.
  return std::visit(
      Overloaded{
          [&](const Tool& e) {
            return fmt::format("{} {{ tool: {}, message: {} }}", name, quote(e.tool), quote(e.message));
          },
          [&](const SessionConfiguration& e) {
            return fmt::format("{} {{ field: {}, message: {} }}", name, quote(e.field), quote(e.message));
          },
          [&](const SessionInitialization& e) {
            return fmt::format("{} {{ resource: {}, message: {} }}", name, debug_name(e.resource),
                               quote(e.message));
          },
          [&](const AsyncSessionBuildRequired& e) {
            return fmt::format("{} {{ resource: {} }}", name, debug_name(e.resource));
          },
          [&](const SessionClosed& e) {
            return fmt::format("{} {{ session_id: {} }}", name, quote(e.session_id));
          },
          [&](const SessionBusy& e) {
            return fmt::format("{} {{ session_id: {} }}", name, quote(e.session_id));
          },
          [&](const BudgetExhausted& e) {
            return fmt::format("{} {{ resource: {}, reason: {} }}", name, quote(e.resource), quote(e.reason));
          },
          [&](const Io& e) { return fmt::format("{}({})", name, quote(io_error_text(e.error))); },
          [&](const Serialization& e) { return fmt::format("{}({})", name, quote(e.error.what())); },
          [&](const Internal& e) { return fmt::format("{}({})", name, quote(e.error.what())); },
          // The kinds with one text.
          [&](const auto& e) { return fmt::format("{}({})", name, quote(e.message)); },
      },
      payload_);
}

// The pointer leads into this object's payload, so it is valid only while the CodeError lives and
// keeps that payload. Kinds that hold just text give null.
const std::exception* CodeError::cause() const noexcept {
  if (const auto* e = get_if<Io>()) return &e->error;
  if (const auto* e = get_if<Serialization>()) return &e->error;
  if (const auto* e = get_if<Internal>()) return &e->error;
  return nullptr;
}

}  // namespace nyx::error
