#include "core/tools/builtin/registration.hpp"

#include "core/tools/builtin/bash_tool.hpp"
#include "core/tools/builtin/batch/batch_tool.hpp"
#include "core/tools/builtin/edit_tool.hpp"
#include "core/tools/builtin/generate_object/generate_object_tool.hpp"
#include "core/tools/builtin/git_tool.hpp"
#include "core/tools/builtin/glob_tool.hpp"
#include "core/tools/builtin/grep_tool.hpp"
#include "core/tools/builtin/ls_tool.hpp"
#include "core/tools/builtin/patch_tool.hpp"
#include "core/tools/builtin/read_tool.hpp"
#include "core/tools/builtin/unavailable_tool.hpp"
#include "core/tools/builtin/web_fetch_tool.hpp"
#include "core/tools/builtin/web_search/web_search_tool.hpp"
#include "core/tools/builtin/write_tool.hpp"
#include "core/tools/program/program_tool.hpp"
#include "core/workspace/services.hpp"

// Tools not built yet get their stand-in, which the real tool replaces
// together with what it is given here.
namespace nyx::tools::builtin {

namespace {

// These tools keep no state of their own (the workspace comes with each
// call's context): one instance serves every registry of the process.
template <class T>
std::shared_ptr<Tool> shared_builtin() {
  static const std::shared_ptr<Tool> tool = std::make_shared<T>();
  return tool;
}

}  // namespace

void register_builtins(ToolRegistry& registry, const workspace::WorkspaceServices& services) {
  const auto add = [&](std::string_view name) { registry.register_builtin(unavailable_builtin(name)); };
  if (services.can_read) {
    registry.register_builtin(shared_builtin<ReadTool>());
    registry.register_builtin(shared_builtin<LsTool>());
  }
  if (services.can_write) {
    registry.register_builtin(shared_builtin<WriteTool>());
    if (services.can_read) {
      registry.register_builtin(shared_builtin<EditTool>());
      registry.register_builtin(shared_builtin<PatchTool>());
    }
  }
  // A flag without its handle (a hand-built record) offers nothing that could not run.
  if (services.can_exec && services.command_runner) registry.register_builtin(shared_builtin<BashTool>());
  if (services.can_search && services.search) {
    registry.register_builtin(shared_builtin<GrepTool>());
    registry.register_builtin(shared_builtin<GlobTool>());
  }
  if (services.has_code_intelligence) {
    add("code_symbols");
    add("code_navigation");
    add("code_diagnostics");
  }
  if (services.can_git && services.git) registry.register_builtin(shared_builtin<GitTool>());
  registry.register_builtin(shared_builtin<WebFetchTool>());
  registry.register_builtin(shared_builtin<WebSearchTool>());
}

void register_batch(const std::shared_ptr<ToolRegistry>& registry) {
  registry->register_builtin(std::make_shared<BatchTool>(registry));
}

void register_generate_object(const std::shared_ptr<ToolRegistry>& registry,
                              std::shared_ptr<llm::LlmClient> client) {
  registry->register_builtin(std::make_shared<GenerateObjectTool>(std::move(client)));
}

void register_program_with_catalog(const std::shared_ptr<ToolRegistry>& registry,
                                   std::shared_ptr<const program::ProgramCatalog> catalog) {
  registry->register_builtin(program::ProgramTool::with_catalog(registry, std::move(catalog)));
}

}  // namespace nyx::tools::builtin
