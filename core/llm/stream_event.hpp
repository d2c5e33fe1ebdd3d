#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/llm/response.hpp"

namespace nyx::llm {

// One item of a streamed answer. Pieces arrive in the provider's order; a
// stream that succeeded ends with Done carrying the whole answer, and one that
// broke off closes without it. When the provider itself reported an error in
// the stream, Failed is the last item, so that a caller can tell it from a
// dropped connection.
struct StreamEvent {
  struct TextDelta {
    std::string text;
    friend bool operator==(const TextDelta&, const TextDelta&) = default;
  };
  struct ReasoningDelta {
    std::string text;
    friend bool operator==(const ReasoningDelta&, const ReasoningDelta&) = default;
  };
  struct ToolUseStart {
    std::string id;
    std::string name;
    friend bool operator==(const ToolUseStart&, const ToolUseStart&) = default;
  };
  struct ToolInputDelta {
    std::string partial_json;       // the next piece of the call's input text
    std::optional<std::string> id;  // the call it belongs to, when known
    friend bool operator==(const ToolInputDelta&, const ToolInputDelta&) = default;
  };
  struct Done {
    LlmResponse response;
    friend bool operator==(const Done&, const Done&) = default;
  };
  struct Failed {
    std::string error_type;  // the provider's own word for it, such as "overloaded_error"
    std::string message;
    // A passing trouble of the provider (overload, an internal error): the
    // call is worth trying again.
    bool transient = false;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  std::variant<TextDelta, ReasoningDelta, ToolUseStart, ToolInputDelta, Done, Failed> value;

  StreamEvent(TextDelta e) : value(std::move(e)) {}
  StreamEvent(ReasoningDelta e) : value(std::move(e)) {}
  StreamEvent(ToolUseStart e) : value(std::move(e)) {}
  StreamEvent(ToolInputDelta e) : value(std::move(e)) {}
  StreamEvent(Done e) : value(std::move(e)) {}
  StreamEvent(Failed e) : value(std::move(e)) {}

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&value);
  }

  friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

}  // namespace nyx::llm
