// Every typed error of the runtime stays recognisable by type, with its text,
// under context layers added in each of the ways the code adds them.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "async/task.hpp"
#include "base/encoding/base64.hpp"
#include "base/error.hpp"
#include "base/json/error.hpp"
#include "config-language/parse_error.hpp"
#include "core/error/code_error.hpp"
#include "core/error/poisonable_rw_lock.hpp"
#include "core/retry/non_retryable.hpp"
#include "jsonschema/validator.hpp"
#include "net/http_error.hpp"
#include "net/websocket.hpp"

namespace nyx {
namespace {

using error::CodeError;

// One error under test with its static type hidden behind std::function members, so that errors of
// unrelated classes fit in one vector and go through the same loop.
struct TypedError {
  std::string name;
  std::function<void()> raise;
  // The error of the case's type found in a chain, or nullptr.
  std::function<const std::exception*(const std::exception&)> find;
  // The same through an exception_ptr.
  std::function<const std::exception*(const std::exception_ptr&)> find_in_ptr;
  // Context layers built around a copy of the error (not the one in flight).
  std::function<Error(int layers)> wrap_copy;
  // A pointer, as type_info cannot be copied; the object it names lives until the program ends.
  const std::type_info* type;
  std::string text;
  std::function<bool(const std::exception&)> keeps_fields;
};

// Builds a case whose lambdas remember T. Callers put the field check in an extra pair of braces:
// that keeps it out of template deduction, so T comes from the error alone. A bare lambda there
// would not compile, as it is not itself a std::function.
template <class T>
TypedError typed(std::string name, T error, std::function<bool(const T&)> keeps_fields = {}) {
  TypedError c;
  c.name = std::move(name);
  // Throws a fresh copy with static type T on every call, so a case can be raised many times.
  c.raise = [error] { throw error; };
  c.find = [](const std::exception& e) -> const std::exception* { return find_cause<T>(e); };
  c.find_in_ptr = [](const std::exception_ptr& e) -> const std::exception* { return find_cause<T>(e); };
  // Layer 1 is built before the loop, so even a count of 0 would give one layer; the test uses
  // this way only for counts above 0.
  c.wrap_copy = [error](int layers) {
    Error wrapped("layer 1", error);
    for (int i = 2; i <= layers; ++i) wrapped = Error("layer " + std::to_string(i), wrapped);
    return wrapped;
  };
  c.type = &typeid(T);
  c.text = error.what();
  // Without a check the answer is true. The cast is to a reference, so an object of another type
  // raises std::bad_cast instead of passing.
  c.keeps_fields = [keeps_fields](const std::exception& e) {
    return !keeps_fields || keeps_fields(dynamic_cast<const T&>(e));
  };
  return c;
}

std::vector<TypedError> typed_errors() {
  return {
      typed("NonRetryableLlmError", retry::NonRetryableLlmError("budget gone"),
            {[](const retry::NonRetryableLlmError& e) { return e.text() == "budget gone"; }}),
      typed("CodeError::BudgetExhausted", CodeError::budget_exhausted("tokens", "limit 10 reached"),
            {[](const CodeError& e) {
              const auto* b = e.get_if<CodeError::BudgetExhausted>();
              return b != nullptr && b->resource == "tokens" && b->reason == "limit 10 reached";
            }}),
      typed("CodeError::Tool", CodeError::tool("bash", "exit 1"),
            {[](const CodeError& e) { return e.kind() == CodeError::Kind::Tool; }}),
      typed("PoisonedLockError", error::PoisonedLockError()),
      typed("HttpError", net::HttpError(net::HttpErrorKind::Timeout, "operation timed out"),
            {[](const net::HttpError& e) { return e.kind() == net::HttpErrorKind::Timeout; }}),
      typed("WebSocketError", net::WebSocketError("Failed to open WebSocket ws://h/: refused")),
      typed("json::Error", json::Error("expected value", 2, 5),
            {[](const json::Error& e) { return e.line() == 2 && e.column() == 5; }}),
      typed("Base64Error", encoding::Base64Error("invalid base64 length")),
      typed("SchemaError", jsonschema::SchemaError("unknown keyword type")),
      typed("qon::ParseError", qon::ParseError("unexpected token", 3, 7),
            {[](const qon::ParseError& e) { return e.line() == 3 && e.column() == 7; }}),
      typed("TaskAborted", async::TaskAborted()),
      typed("std::system_error", std::system_error(std::error_code(ENOENT, std::system_category()), "open"),
            {[](const std::system_error& e) { return e.code().value() == ENOENT; }}),
  };
}

// `layers` context layers, each added by catching and wrapping the error in flight.
void raise_wrapped_by_constructor(const TypedError& c, int layers) {
  // Zero layers ends the recursion by throwing the bare error.
  if (layers == 0) return c.raise();
  try {
    raise_wrapped_by_constructor(c, layers - 1);
  } catch (const std::exception& e) {
    // Each level wraps what the level below threw, so with 3 layers the innermost handler adds
    // "layer 1" and the outermost "layer 3".
    throw Error("layer " + std::to_string(layers), e);
  }
}

void raise_wrapped_by_rethrow(const TypedError& c, int layers) {
  if (layers == 0) return c.raise();
  try {
    raise_wrapped_by_rethrow(c, layers - 1);
  } catch (...) {
    // Is given no exception, so it has to be called inside the handler, where the error in flight
    // is the current one.
    rethrow_with_context("layer " + std::to_string(layers));
  }
}

// The returned pointer keeps the exception object alive after the handler ends; it is null when f
// returns normally.
std::exception_ptr caught(const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Counts down because the outermost context comes first: 2 layers over the Tool case give "layer
// 2: layer 1: Tool error: bash: exit 1".
std::string expected_text(const TypedError& c, int layers) {
  std::string out;
  for (int i = layers; i >= 1; --i) out += "layer " + std::to_string(i) + ": ";
  return out + c.text;
}

TEST(TypedErrorChain, EachTypedErrorIsFoundThroughContextLayers) {
  for (const auto& c : typed_errors()) {
    // The bare error, a single layer, and a chain deep enough that the search must pass through
    // middle layers.
    for (int layers : {0, 1, 3}) {
      struct Way {
        std::string name;
        std::function<void()> raise;
      };
      std::vector<Way> ways = {
          {"Error(context, cause)", [&] { raise_wrapped_by_constructor(c, layers); }},
          {"rethrow_with_context", [&] { raise_wrapped_by_rethrow(c, layers); }},
      };
      if (layers > 0) ways.push_back({"Error(context, copy)", [&] { throw c.wrap_copy(layers); }});
      for (const auto& way : ways) {
        SCOPED_TRACE(c.name + " under " + std::to_string(layers) + " layers by " + way.name);
        // Holds the exception for the rest of this pass; outer and found point into it.
        const std::exception_ptr error = caught(way.raise);
        const std::exception* outer = exception_object(error);
        ASSERT_NE(outer, nullptr);
        EXPECT_EQ(std::string(outer->what()), expected_text(c, layers));

        const std::exception* found = c.find(*outer);
        ASSERT_NE(found, nullptr);
        // typeid of the dereferenced pointer gives the dynamic type, so an error cut down to a
        // base class on its way into the chain would show here.
        EXPECT_EQ(typeid(*found), *c.type);
        EXPECT_EQ(std::string(found->what()), c.text);
        EXPECT_TRUE(c.keeps_fields(*found));
        // Both searches must end at the very same object, not merely at an equal one.
        EXPECT_EQ(c.find_in_ptr(error), found);

        // Put into an internal error at the boundary, it is still found.
        const CodeError internal = [&] {
          try {
            // Rethrown to turn the exception_ptr back into the std::exception reference that
            // internal() takes.
            std::rethrow_exception(error);
          } catch (const std::exception& e) {
            return CodeError::internal(e);
          }
        }();
        EXPECT_EQ(internal.message(), expected_text(c, layers));
        ASSERT_NE(internal.cause(), nullptr);
        // Starts at the cause, not at the internal error: that is itself a CodeError, so the
        // search for the CodeError cases would stop at it.
        const std::exception* through_internal = c.find(*internal.cause());
        // Here the search does start at the boundary error, and must succeed for this one case and
        // fail for the rest.
        EXPECT_EQ(find_cause<retry::NonRetryableLlmError>(internal) != nullptr,
                  c.name == "NonRetryableLlmError");
        ASSERT_NE(through_internal, nullptr);
        EXPECT_EQ(std::string(through_internal->what()), c.text);
      }
    }
  }
}

TEST(TypedErrorChain, OnlyTheTypeAskedForIsFound) {
  const Error plain("outer", Error("middle", Error("inner")));
  EXPECT_EQ(find_cause<retry::NonRetryableLlmError>(plain), nullptr);
  EXPECT_EQ(find_cause<CodeError>(plain), nullptr);
  // An empty exception_ptr gives nullptr and is not an error.
  EXPECT_EQ(find_cause<CodeError>(std::exception_ptr()), nullptr);

  // The outermost match wins, and a CodeError of another kind is no budget error.
  const Error llm("call failed", CodeError::llm("bad key"));
  const auto* code = find_cause<CodeError>(llm);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->get_if<CodeError::BudgetExhausted>(), nullptr);

  const Error two("outer", net::HttpError(net::HttpErrorKind::Dns, "no such host"));
  const auto* first = find_cause<Error>(two);
  // The search includes its starting object, so asking for the general Error returns the outer
  // layer itself, by address.
  EXPECT_EQ(first, &two);
  EXPECT_EQ(find_cause<net::HttpError>(two)->kind(), net::HttpErrorKind::Dns);

  // Two context layers lie above the typed error, yet the result is its own text without their
  // prefixes.
  EXPECT_EQ(retry::non_retryable_llm_error_message(std::make_exception_ptr(
                Error("model call failed", Error("attempt 2", retry::NonRetryableLlmError("quota gone"))))),
            "quota gone");
}

}  // namespace
}  // namespace nyx
