#include "core/tools/builtin/unavailable_tool.hpp"

#include <vector>

#include <fmt/format.h>

namespace nyx::tools::builtin {

UnavailableTool::UnavailableTool(const BuiltinIdentity& identity)
    : name_(identity.name),
      description_(identity.description),
      parameters_(&builtin_schema(identity)),
      capabilities_(identity.capabilities) {}

boost::asio::awaitable<ToolOutput> UnavailableTool::execute(json::Value, ToolContext) const {
  std::string message = fmt::format("tool '{}' is not available in this build", name_);
  ToolErrorKind kind = ToolErrorKind::Unsupported{message};
  co_return ToolOutput::error(std::move(message)).with_error_kind(std::move(kind));
}

std::shared_ptr<Tool> unavailable_builtin(std::string_view name) {
  // Stateless: one stand-in per identity serves every registry.
  static const std::vector<std::shared_ptr<Tool>> stand_ins = [] {
    std::vector<std::shared_ptr<Tool>> out;
    for (const auto& identity : builtin_identities())
      out.push_back(std::make_shared<UnavailableTool>(identity));
    return out;
  }();
  const BuiltinIdentity& identity = builtin_identity(name);
  return stand_ins[static_cast<std::size_t>(&identity - builtin_identities().data())];
}

}  // namespace nyx::tools::builtin
