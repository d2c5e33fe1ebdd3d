#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "async/clock.hpp"
#include "core/tools/builtin/builtin_tool.hpp"

namespace nyx::llm {
class LlmClient;
}

namespace nyx::tools::builtin {

// "generate_object": one JSON value that matches the schema of the call,
// from the session's model (the context's client when it carries one, else
// the one the tool was registered with). The generation races the call's
// token and its own deadline, in that order of precedence; with a tool
// stream in the context, partial objects are streamed on it.
class GenerateObjectTool final : public BuiltinTool {
 public:
  explicit GenerateObjectTool(std::shared_ptr<llm::LlmClient> client,
                              std::shared_ptr<async::Clock> clock = async::Clock::real())
      : BuiltinTool("generate_object"), client_(std::move(client)), clock_(std::move(clock)) {}
  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;

 private:
  std::shared_ptr<llm::LlmClient> client_;
  std::shared_ptr<async::Clock> clock_;
};

// The kind of a failed generation, from its outermost message alone:
// rate_limited when it speaks of a rate limit or too many requests (ASCII
// letters in any case), else none.
std::optional<ToolErrorKind> generation_failure_kind(std::string_view message);

}  // namespace nyx::tools::builtin
