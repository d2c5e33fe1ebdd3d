/*
 * Builds placeholder tools from a built-in's identity record; their calls fail with an error
 * output rather than an exception.
 */
#include "core/tools/builtin/unavailable_tool.hpp"

#include <fmt/format.h>

namespace nyx::tools::builtin {

// Only the schema's address is kept, so the object builtin_schema returns must outlive this tool.
UnavailableTool::UnavailableTool(const BuiltinIdentity& identity)
    : name_(identity.name),
      description_(identity.description),
      parameters_(&builtin_schema(identity)),
      capabilities_(identity.capabilities) {}

boost::asio::awaitable<ToolOutput> UnavailableTool::execute(json::Value, ToolContext) const {
  std::string message = fmt::format("tool '{}' is not available in this build", name_);
  // The kind copies the message before the next line moves it away.
  ToolErrorKind kind = ToolErrorKind::Unsupported{message};
  co_return ToolOutput::error(std::move(message)).with_error_kind(std::move(kind));
}

std::shared_ptr<Tool> unavailable_builtin(std::string_view name) {
  return std::make_shared<UnavailableTool>(builtin_identity(name));
}

}  // namespace nyx::tools::builtin
