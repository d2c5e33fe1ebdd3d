#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/tools/tool_registry.hpp"

namespace nyx::llm {
class LlmClient;
}
namespace nyx::tools::program {
class ProgramCatalog;
}

// Filling a session's registry with the built-in and composite tools. Every
// tool is registered as built-in, so no dynamic tool can shadow or remove it;
// registering a name again replaces the tool and keeps it built-in. None of
// these fails.
namespace nyx::tools::builtin {

// What the workspace can do decides the file, shell, search, code and git
// tools: read and ls (read); write, then edit and patch (write, and read for
// the last two); bash (exec); grep and glob (search); the three
// code-intelligence tools; git; then web_fetch and web_search always. Exec,
// search and git count only with their handle present.
void register_builtins(ToolRegistry& registry, const workspace::WorkspaceServices& services);

// "batch", calling into the same registry for contexts without an invoker.
void register_batch(const std::shared_ptr<ToolRegistry>& registry);

// "generate_object", holding the model client.
void register_generate_object(const std::shared_ptr<ToolRegistry>& registry,
                              std::shared_ptr<llm::LlmClient> client);

// "program", calling tools of the same registry.
void register_program_with_catalog(const std::shared_ptr<ToolRegistry>& registry,
                                   std::shared_ptr<const program::ProgramCatalog> catalog);

}  // namespace nyx::tools::builtin
