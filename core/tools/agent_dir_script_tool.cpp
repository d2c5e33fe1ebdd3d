/*
 * Turns a call of a declared script into a call of the registry's "program" tool. The call's
 * inputs and the declaration become one argument document, and the context is marked as being
 * inside "program" before the call is handed on. A declared allow list is used twice: it is
 * written into the document and also enforced by an invoker wrapped around the one that nested
 * calls go through.
 */
#include "core/tools/agent_dir_script_tool.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/text/lossy_decode.hpp"
#include "core/tools/registry_tool_invoker.hpp"

namespace nyx::tools {
namespace {

// Nested calls of a script under its declared allow list: a name outside it
// is refused before it reaches the session's tools.
class AllowListInvoker final : public ToolInvoker {
 public:
  AllowListInvoker(std::shared_ptr<ToolInvoker> inner, std::vector<std::string> allowed)
      : inner_(std::move(inner)), allowed_(std::move(allowed)) {}

  // A refusal is an ordinary failed result rather than an exception, so the program tool receives
  // it like any other tool outcome.
  boost::asio::awaitable<ToolResult> invoke(ToolInvocation invocation, ToolContext context) const override {
    if (!allows(invocation.tool_name)) {
      ToolResult refused;
      refused.name = invocation.tool_name;
      refused.output = fmt::format("tool '{}' is not allowed for this PTC script", invocation.tool_name);
      refused.exit_code = ToolResult::exit_code_for(false);
      co_return refused;
    }
    co_return co_await inner_->invoke(std::move(invocation), std::move(context));
  }
  // Gives the inner invoker's names that are also allowed; an allowed name the inner invoker does
  // not have is not added.
  std::vector<std::string> available_tools() const override {
    std::vector<std::string> names = inner_->available_tools();
    std::erase_if(names, [&](const std::string& n) { return !allows(n); });
    return names;
  }
  std::optional<ToolCapabilities> capabilities(std::string_view tool_name,
                                               const json::Value& arguments) const override {
    if (!allows(tool_name)) return std::nullopt;
    return inner_->capabilities(tool_name, arguments);
  }

 private:
  // Names must match exactly, and an empty list allows nothing.
  bool allows(std::string_view name) const { return std::ranges::find(allowed_, name) != allowed_.end(); }

  std::shared_ptr<ToolInvoker> inner_;
  std::vector<std::string> allowed_;
};

}  // namespace

AgentDirScriptTool::AgentDirScriptTool(config::ScriptToolSpec spec,
                                       const std::shared_ptr<ToolRegistry>& registry)
    : spec_(std::move(spec)), registry_(registry) {}

// The required list is empty, so a call may leave out inputs; any other key is outside the schema.
json::Value AgentDirScriptTool::parameters() const {
  return json::Value{{"type", "object"},
                     {"additionalProperties", false},
                     {"required", json::Value::array()},
                     {"properties",
                      {{"inputs",
                        {{"type", "object"},
                         {"description", "JSON inputs passed to the script's async run(ctx, inputs)."}}}}}};
}

// Missing inputs become {}, while an explicit null is passed on as null. Arguments that are not an
// object count as having no inputs.
json::Value AgentDirScriptTool::program_arguments(const json::Value& arguments) const {
  json::Value inputs = json::Value::object();
  if (arguments.is_object()) {
    if (auto it = arguments.find("inputs"); it != arguments.end()) inputs = *it;
  }
  // Bytes in the path that are not UTF-8 are replaced, so "\xff.js" appears as U+FFFD followed by
  // ".js".
  json::Value doc{{"type", "script"},
                  {"language", "javascript"},
                  {"path", text::from_utf8_lossy(spec_.path)},
                  {"limits", spec_.limits.to_value()},
                  {"inputs", std::move(inputs)}};
  // No list leaves the key out, meaning no restriction, whereas an empty list is written as [] and
  // forbids every tool.
  if (spec_.allowed_tools) doc["allowed_tools"] = *spec_.allowed_tools;
  return doc;
}

boost::asio::awaitable<ToolOutput> AgentDirScriptTool::execute(json::Value arguments,
                                                               ToolContext context) const {
  json::Value document = program_arguments(arguments);
  // A registry that is already gone gives the same error as one without "program". The lock also
  // keeps it alive until the call ends.
  auto registry = registry_.lock();
  std::shared_ptr<Tool> program = registry ? registry->get("program") : nullptr;
  if (!program) {
    co_return ToolOutput::error(
        fmt::format("tool '{}' needs the program tool, which is not registered", spec_.name));
  }

  ToolContext inner;
  // Throws when the context is already inside "program"; the caller gets that as a failed output.
  try {
    inner = context.enter_tool_invocation("program");
  } catch (const ToolRecursionError& e) {
    co_return ToolOutput::error(e.what());
  }
  // The caller's invoker when it brings one, else this tool's own over the
  // registry; either way the declared allow list binds.
  std::shared_ptr<ToolInvoker> invoker =
      inner.tool_invoker ? inner.tool_invoker : registry_tool_invoker(registry);
  if (spec_.allowed_tools)
    invoker = std::make_shared<AllowListInvoker>(std::move(invoker), *spec_.allowed_tools);
  inner = std::move(inner).with_tool_invoker(std::move(invoker));
  co_return co_await program->execute(std::move(document), std::move(inner));
}

}  // namespace nyx::tools
