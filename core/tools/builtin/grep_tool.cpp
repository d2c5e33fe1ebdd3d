/*
 * Runs one grep call from arguments to answer. The pattern is compiled, the path resolved, the
 * backend's search awaited under a timeout, and its outcome turned into text with the match
 * counts. The same compiled program then goes to grep_source_anchors, which uses it to confirm
 * matches when the backend gave no source list. Bad arguments and a failed search come back as
 * error outputs.
 */
#include "core/tools/builtin/grep_tool.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/tools/builtin/grep_source_anchors.hpp"
#include "core/tools/builtin/resolve_tool_path.hpp"
#include "core/tools/builtin/tool_arguments.hpp"
#include "core/workspace/grep_file.hpp"
#include "core/workspace/services.hpp"

namespace nyx::tools::builtin {
namespace {

namespace asio = boost::asio;

// Passed on as max_output_bytes. Nothing here cuts the output; the tool only reports the
// `truncated` flag it gets back.
constexpr std::uint64_t kOutputBudgetBytes = 102400;

// The match count alone decides the first case, so with a count of 0 the output text and the
// truncated flag are ignored.
std::string content_of(const workspace::WorkspaceGrepOutcome& outcome, const std::string& pattern) {
  if (outcome.match_count == 0) return fmt::format("No matches found for pattern: {}", pattern);
  if (outcome.truncated) {
    return fmt::format("{}\n... (output truncated)\nFound {} matches in {} files (output truncated)",
                       outcome.output, outcome.match_count, outcome.file_count);
  }
  return fmt::format("{}\n{} match(es) in {} file(s)", outcome.output, outcome.match_count,
                     outcome.file_count);
}

}  // namespace

asio::awaitable<ToolOutput> GrepTool::execute(json::Value arguments, ToolContext context) const {
  std::string pattern;
  try {
    pattern = required_string(arguments, "pattern");
  } catch (const ToolArgumentError& e) {
    co_return ToolOutput::error(e.what());
  }
  const bool case_insensitive = is_true(arguments, "-i");
  // The backend's engine and dialect, so both accept the same patterns; the
  // error names the pattern as given.
  std::shared_ptr<const workspace::GrepProgram> program;
  try {
    program = std::make_shared<const workspace::GrepProgram>(pattern, case_insensitive);
  } catch (const std::exception& e) {
    co_return ToolOutput::error(e.what());
  }

  const auto services = context.workspace_services;
  workspace::WorkspaceGrepRequest request;
  try {
    request.path = resolve_tool_path(*services, string_if_given(arguments, "path").value_or(".")).as_str();
  } catch (const ToolArgumentError& e) {
    co_return ToolOutput::error(e.message());
  }
  request.pattern = pattern;
  request.glob = string_if_given(arguments, "glob");
  request.context_lines = unsigned_if_given(arguments, "context").value_or(0);
  request.max_output_bytes = kOutputBudgetBytes;
  request.case_insensitive = case_insensitive;

  // Checked after the path, so a bad path is reported first even when there is no search.
  if (!services->search) {
    co_return ToolOutput::error("grep is not available: this workspace backend did not provide search");
  }
  std::optional<workspace::WorkspaceGrepOutcome> outcome;
  std::optional<std::string> failure;
  try {
    auto searching = services->run_with_timeout("grep", services->search->grep_with_sources(request));
    outcome.emplace(co_await std::move(searching));
  } catch (const std::exception& e) {
    failure = fmt::format("Grep search failed: {}", e.what());
  }
  if (failure) co_return ToolOutput::error(std::move(*failure));

  // The text must be built before `outcome` is moved into the anchor step.
  ToolOutput out = ToolOutput::success_with(content_of(*outcome, pattern));
  auto finding = grep_source_anchors(services, std::move(request), std::move(*outcome), std::move(program));
  const std::vector<std::string> anchors = co_await std::move(finding);
  // Without anchors no metadata is attached, so the result equals a plain success output.
  if (!anchors.empty()) out = std::move(out).with_metadata({{"source_anchors", anchors}});
  co_return out;
}

}  // namespace nyx::tools::builtin
