#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "base/json/value.hpp"
#include "core/tools/tool.hpp"

namespace nyx::tools::test_support {

// A tool whose output comes from its arguments: "content" (a text),
// "repeat" + "char" (that many of one character), "metadata" (any value),
// "success" (default true), "throw" (fails with that message),
// "report_stack" (the context's invocation stack, "a/b/").
class EchoTool : public Tool {
 public:
  explicit EchoTool(std::string name, json::Value parameters = {{"type", "object"}})
      : name_(std::move(name)), parameters_(std::move(parameters)) {}

  std::string name() const override { return name_; }
  std::string description() const override { return "echoes " + name_; }
  json::Value parameters() const override { return parameters_; }

  boost::asio::awaitable<ToolOutput> execute(json::Value args, ToolContext context) const override {
    if (args.contains("throw")) throw std::runtime_error(args["throw"].get<std::string>());
    ToolOutput out;
    if (args.contains("content")) out.content = args["content"].get<std::string>();
    if (args.contains("repeat")) {
      out.content.assign(args["repeat"].get<std::size_t>(), args.value("char", std::string("x"))[0]);
    }
    if (args.contains("metadata")) out.metadata = args["metadata"];
    if (args.value("report_stack", false)) {
      for (const auto& name : context.invocation_stack) out.content += name + "/";
    }
    out.success = args.value("success", true);
    co_return out;
  }

 private:
  std::string name_;
  json::Value parameters_;
};

inline std::shared_ptr<Tool> echo(std::string name, json::Value parameters = {{"type", "object"}}) {
  return std::make_shared<EchoTool>(std::move(name), std::move(parameters));
}

}  // namespace nyx::tools::test_support
