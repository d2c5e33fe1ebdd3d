#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "base/error.hpp"
#include "base/json/error.hpp"
#include "core/error/session_build_resource.hpp"

namespace nyx::error {

// The error of the runtime's public operations. Inside modules failures travel
// as exceptions with context chains; at the boundary they are put into one of
// these 17 kinds, each with a fixed message form and one code for JavaScript
// hosts ("[NYX_CODE_ERROR:{code}] {message}").
class CodeError : public std::exception, public WrapsCause {
 public:
  struct Config {
    std::string message;
  };
  struct Llm {
    std::string message;
  };
  struct Tool {
    std::string tool;
    std::string message;
  };
  struct Session {
    std::string message;
  };
  struct SessionConfiguration {
    std::string field;  // the name of the offending option
    std::string message;
  };
  struct SessionInitialization {
    SessionBuildResource resource;
    std::string message;
  };
  struct AsyncSessionBuildRequired {
    SessionBuildResource resource;
  };
  struct SessionClosed {
    std::string session_id;
  };
  struct SessionBusy {
    std::string session_id;
  };
  struct BudgetExhausted {
    std::string resource;
    std::string reason;
  };
  struct Security {
    std::string message;
  };
  struct Context {
    std::string message;
  };
  struct Mcp {
    std::string message;
  };
  struct Queue {
    std::string message;
  };
  struct Io {
    std::system_error error;
  };
  struct Serialization {
    json::Error error;
  };
  struct Internal {
    nyx::Error error;  // with its whole chain of context messages
  };

  // The alternatives in kind order (Kind's numbers).
  using Payload = std::variant<Config, Llm, Tool, Session, SessionConfiguration, SessionInitialization,
                               AsyncSessionBuildRequired, SessionClosed, SessionBusy, BudgetExhausted,
                               Security, Context, Mcp, Queue, Io, Serialization, Internal>;

  enum class Kind : std::uint8_t {
    Config,
    Llm,
    Tool,
    Session,
    SessionConfiguration,
    SessionInitialization,
    AsyncSessionBuildRequired,
    SessionClosed,
    SessionBusy,
    BudgetExhausted,
    Security,
    Context,
    Mcp,
    Queue,
    Io,
    Serialization,
    Internal,
  };

  explicit CodeError(Payload payload);

  static CodeError config(std::string message) { return CodeError(Config{std::move(message)}); }
  static CodeError llm(std::string message) { return CodeError(Llm{std::move(message)}); }
  static CodeError tool(std::string tool, std::string message) {
    return CodeError(Tool{std::move(tool), std::move(message)});
  }
  static CodeError session(std::string message) { return CodeError(Session{std::move(message)}); }
  static CodeError session_configuration(std::string field, std::string message) {
    return CodeError(SessionConfiguration{std::move(field), std::move(message)});
  }
  static CodeError session_initialization(SessionBuildResource resource, std::string message) {
    return CodeError(SessionInitialization{resource, std::move(message)});
  }
  static CodeError async_session_build_required(SessionBuildResource resource) {
    return CodeError(AsyncSessionBuildRequired{resource});
  }
  static CodeError session_closed(std::string session_id) {
    return CodeError(SessionClosed{std::move(session_id)});
  }
  static CodeError session_busy(std::string session_id) {
    return CodeError(SessionBusy{std::move(session_id)});
  }
  static CodeError budget_exhausted(std::string resource, std::string reason) {
    return CodeError(BudgetExhausted{std::move(resource), std::move(reason)});
  }
  static CodeError security(std::string message) { return CodeError(Security{std::move(message)}); }
  static CodeError context(std::string message) { return CodeError(Context{std::move(message)}); }
  static CodeError mcp(std::string message) { return CodeError(Mcp{std::move(message)}); }
  static CodeError queue(std::string message) { return CodeError(Queue{std::move(message)}); }
  static CodeError io(std::system_error error) { return CodeError(Io{std::move(error)}); }
  static CodeError io(std::error_code code) { return CodeError(Io{std::system_error(code)}); }
  static CodeError serialization(json::Error error) { return CodeError(Serialization{std::move(error)}); }
  // Keeps a nyx::Error with its chain; any other exception becomes an error
  // whose message is its what(). Either way the error keeps its type as a
  // cause that find_cause sees.
  static CodeError internal(const std::exception& error);
  static CodeError internal(std::string message) {
    return CodeError(Internal{nyx::Error(std::move(message))});
  }

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  // The JavaScript error code: "CONFIG_ERROR", "LLM_ERROR", ...
  std::string_view code() const;

  const Payload& payload() const { return payload_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&payload_);
  }

  // The display text, e.g. "Tool error: bash: exit 1". Internal shows its
  // error's message and every cause joined with ": ".
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // The kind's name and fields for logs and diagnostics:
  // Config("x"), Tool { tool: "bash", message: "exit 1" },
  // SessionInitialization { resource: Queue, message: "disk full" }.
  std::string debug_string() const;

  // The I/O error for Io, the JSON error for Serialization, the wrapped error
  // itself for Internal; nullptr for every other kind.
  const std::exception* cause() const noexcept override;

 private:
  Payload payload_;
  std::string message_;
};

// "CONFIG_ERROR", "LLM_ERROR", ..., "INTERNAL_ERROR".
std::string_view error_code(CodeError::Kind kind);
// "Config", "Llm", ..., "Internal".
std::string_view kind_name(CodeError::Kind kind);

// The text of an I/O error as messages show it: an operating-system error as
// "No such file or directory (os error 2)", otherwise the error's own what().
std::string io_error_text(const std::system_error& error);

}  // namespace nyx::error
