#pragma once

#include <string>
#include <string_view>

#include "core/tools/builtin/builtin_identity.hpp"
#include "core/tools/tool.hpp"

namespace nyx::tools::builtin {

// A built-in tool that shows the model the identity registered for its name
// (see builtin_identity): name, description, its schema and the
// capability record for the given arguments. Subclasses add execute.
class BuiltinTool : public Tool {
 public:
  explicit BuiltinTool(std::string_view name) : identity_(builtin_identity(name)) {}

  std::string name() const override { return std::string(identity_.name); }
  std::string description() const override { return std::string(identity_.description); }
  json::Value parameters() const final { return builtin_schema(identity_).get(); }
  json::SharedValue shared_parameters() const final { return builtin_schema(identity_); }
  llm::ToolDefinition definition() const override { return builtin_definition(identity_); }
  ToolCapabilities capabilities(const json::Value& arguments) const override {
    return identity_.capabilities(arguments);
  }

 private:
  const BuiltinIdentity& identity_;
};

}  // namespace nyx::tools::builtin
