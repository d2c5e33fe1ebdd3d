/*
 * Runs a workspace file search and returns one page of its matches as text plus page metadata.
 * Arguments are checked before the search handle, and the handle before the search, so a bad
 * argument is reported even where search is unavailable. The search yields the full list of
 * matches and the page is cut from it afterwards, which is how the total is known.
 */
#include "core/tools/builtin/glob_tool.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/tools/builtin/resolve_tool_path.hpp"
#include "core/tools/builtin/tool_arguments.hpp"
#include "core/tools/pagination.hpp"
#include "core/workspace/services.hpp"

namespace nyx::tools::builtin {
namespace {

constexpr std::uint64_t kGlobDefaultLimit = 200;
constexpr std::uint64_t kGlobMaxLimit = 1000;

}  // namespace

boost::asio::awaitable<ToolOutput> GlobTool::execute(json::Value arguments, ToolContext context) const {
  const auto services = context.workspace_services;
  std::string pattern;
  std::optional<PageRequest> request;
  std::optional<workspace::WorkspacePath> base;
  // The order decides which error the model sees when several arguments are bad: pattern, then
  // limit and cursor, then path. A path that is absent or not a string falls back to the root.
  try {
    pattern = required_string(arguments, "pattern");
    auto parsed = PageRequest::parse(arguments, kGlobDefaultLimit, kGlobMaxLimit);
    if (auto* error = std::get_if<PageError>(&parsed)) throw ToolArgumentError(std::move(error->message));
    request = std::get<PageRequest>(parsed);
    base = resolve_tool_path(*services, string_if_given(arguments, "path").value_or("."));
  } catch (const ToolArgumentError& e) {
    co_return ToolOutput::error(e.message());
  }
  const auto search = services->search;
  if (!search)
    co_return ToolOutput::error("glob is not available: this workspace backend did not provide search");

  std::vector<std::string> paths;
  std::string failure;
  try {
    auto glob = services->run_with_timeout("glob", search->glob({base->as_str(), pattern}));
    auto found = co_await std::move(glob);
    paths.reserve(found.paths.size());
    for (auto& p : found.paths) paths.push_back(p.as_str());
  } catch (const std::exception& e) {
    failure = fmt::format("Invalid glob pattern '{}': {}", pattern, e.what());
  }
  if (!failure.empty()) co_return ToolOutput::error(std::move(failure));

  // Fails when the cursor lies beyond the end of the matches, which can be known only after the
  // search.
  auto cut = request->page(std::move(paths));
  if (auto* error = std::get_if<PageError>(&cut)) co_return ToolOutput::error(std::move(error->message));
  const auto& page = std::get<Page<std::string>>(cut);
  json::Value metadata = {{"page", page.metadata()}};
  // The total is tested too, because a cursor exactly at the end also gives an empty page. With
  // 451 matches and cursor 451, the reply is "0 of 451", not "No files found".
  if (page.items.empty() && page.total_items == 0) {
    co_return ToolOutput::success_with(fmt::format("No files found matching pattern: {}", pattern))
        .with_metadata(std::move(metadata));
  }
  std::string content = fmt::format("{}\n\n{} of {} file(s) shown", fmt::join(page.items, "\n"),
                                    page.items.size(), page.total_items);
  if (page.next_cursor)
    content += fmt::format("\nMore files available; continue with cursor={}", *page.next_cursor);
  co_return ToolOutput::success_with(std::move(content)).with_metadata(std::move(metadata));
}

}  // namespace nyx::tools::builtin
