/*
 * Carries out one patch request in a fixed order: check the arguments, resolve the path, read the
 * file with its version, apply the diff in memory, and write the result back under that version. A
 * stage that fails ends the call with its own error text, so the write is reached only after every
 * hunk has applied.
 */
#include "core/tools/builtin/patch_tool.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/tools/builtin/hunk_applier.hpp"
#include "core/tools/builtin/resolve_tool_path.hpp"
#include "core/tools/builtin/tool_arguments.hpp"
#include "core/tools/builtin/unified_diff.hpp"
#include "core/tools/builtin/workspace_failure.hpp"
#include "core/workspace/services.hpp"

namespace nyx::tools::builtin {

boost::asio::awaitable<ToolOutput> PatchTool::execute(json::Value arguments, ToolContext context) const {
  const auto services = context.workspace_services;
  std::string file_path;
  std::string diff;
  std::optional<workspace::WorkspacePath> path;
  try {
    file_path = required_string(arguments, "file_path");
    diff = required_string(arguments, "diff");
    path = resolve_tool_path(*services, file_path);
  } catch (const ToolArgumentError& e) {
    co_return ToolOutput::error(e.message());
  }
  const std::string display = services->display_path(*path);

  std::optional<std::pair<std::string, std::optional<std::string>>> read;
  std::optional<std::string> failure;
  try {
    auto reading = services->read_for_edit(*path);
    read.emplace(co_await std::move(reading));
  } catch (const std::exception& e) {
    failure = fmt::format("Failed to read file {}: {}", display, e.what());
  }
  if (failure) co_return ToolOutput::error(std::move(*failure));
  // These names refer into read, and both are moved from later: version into the write, before
  // into the metadata. Neither may be used after that.
  auto& [before, version] = *read;

  // Parse and apply wholly in memory: a failure leaves the file untouched.
  std::string after;
  // Kept outside the try block because the hunks are gone by the time the success message needs
  // their number.
  std::size_t hunk_count = 0;
  try {
    const auto hunks = parse_unified_diff(diff);
    hunk_count = hunks.size();
    after = apply_hunks(before, hunks);
  } catch (const DiffParseError& e) {
    co_return ToolOutput::error(fmt::format("Failed to parse diff: {}", e.what()));
  } catch (const PatchApplyError& e) {
    co_return ToolOutput::error(fmt::format("Failed to apply patch: {}", e.what()));
  }

  std::optional<ToolOutput> write_failed;
  try {
    // The version from the read goes along so that a change made in between is detected instead of
    // overwritten. The new text is not moved, since the metadata still needs it.
    auto writing = services->write_for_edit(*path, after, std::move(version));
    co_await std::move(writing);
  } catch (const std::exception& e) {
    write_failed = failed_rewrite_output(e, display, "patch", "Failed to write patched file");
  }
  if (write_failed) co_return std::move(*write_failed);

  // Holds the path as the caller spelled it, while the message uses the display form.
  json::Value metadata = {
      {"file_path", file_path}, {"before", std::move(before)}, {"after", std::move(after)}};
  co_return ToolOutput::success_with(fmt::format("Applied {} hunk(s) to {}", hunk_count, display))
      .with_metadata(std::move(metadata));
}

}  // namespace nyx::tools::builtin
