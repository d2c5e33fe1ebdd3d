/*
 * Produces the script text for a run, or a refusal message that the caller can return as a tool
 * error. Inline text is returned at once; a path is checked by suffix, normalized by the
 * workspace's resolver and then read, so nothing is read for a path the resolver rejects. An Error
 * thrown by the resolver or the file system becomes a SourceRefusal, while other exceptions pass
 * through to the caller.
 */
#include "core/tools/program/load_script_source.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "core/workspace/services.hpp"

namespace nyx::tools::program {

boost::asio::awaitable<std::variant<SourceText, SourceRefusal>> load_script_source(json::Value arguments,
                                                                                   ToolContext context) {
  using Result = std::variant<SourceText, SourceRefusal>;
  // A "source" of another type is passed over, not refused: {"source": 5, "path": "s.mjs"} loads
  // the file.
  if (const auto source = arguments.find("source"); source != arguments.end() && source->is_string()) {
    co_return Result(SourceText{source->get<std::string>()});
  }
  const auto path_value = arguments.find("path");
  if (path_value == arguments.end() || !path_value->is_string()) {
    co_return Result(SourceRefusal{"program script requires either source or path"});
  }
  const std::string path = path_value->get<std::string>();
  // The suffix check is case sensitive, so "s.JS" is refused even when that file exists.
  if (!path.ends_with(".js") && !path.ends_with(".mjs")) {
    co_return Result(SourceRefusal{"program script path must point to a .js or .mjs file"});
  }
  const auto& services = context.workspace_services;
  if (!services || !services->path_resolver || !services->file_system) {
    co_return Result(SourceRefusal{"failed to resolve script path: the workspace offers no files"});
  }
  std::optional<workspace::WorkspacePath> resolved;
  try {
    resolved = services->path_resolver->normalize(path);
  } catch (const Error& e) {
    co_return Result(SourceRefusal{fmt::format("failed to resolve script path: {}", e.what())});
  }
  std::string failure;
  try {
    co_return Result(SourceText{co_await services->file_system->read_text(*resolved)});
  } catch (const Error& e) {
    failure = fmt::format("failed to read script path '{}': {}", path, e.what());
  }
  co_return Result(SourceRefusal{std::move(failure)});
}

}  // namespace nyx::tools::program
