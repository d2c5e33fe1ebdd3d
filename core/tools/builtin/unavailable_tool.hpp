#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/tools/builtin/builtin_identity.hpp"
#include "core/tools/tool.hpp"

namespace nyx::tools::builtin {

// A built-in tool whose implementation is not part of this build. It offers
// the tool's real name, description, parameter schema and capability record,
// so registration, selection, validation and batching see the tool as it
// will be, and fails every call with "tool '{}' is not available in this
// build" (error kind unsupported).
class UnavailableTool final : public Tool {
 public:
  explicit UnavailableTool(const BuiltinIdentity& identity);

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  json::Value parameters() const override { return parameters_->get(); }
  json::SharedValue shared_parameters() const override { return *parameters_; }
  llm::ToolDefinition definition() const override { return {name_, description_, *parameters_}; }
  ToolCapabilities capabilities(const json::Value& arguments) const override {
    return capabilities_(arguments);
  }
  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;

 private:
  std::string name_;
  std::string description_;
  const json::SharedValue* parameters_;  // the process-wide parsed schema
  CapabilitiesFor capabilities_;
};

// The stand-in for the built-in tool of that name (see builtin_identity).
std::shared_ptr<Tool> unavailable_builtin(std::string_view name);

}  // namespace nyx::tools::builtin
