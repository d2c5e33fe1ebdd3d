/*
 * Lists one directory as a page of text. The page arguments are parsed, the path resolved, and the
 * listing awaited under a timeout. The whole listing is sorted before a page is cut from it,
 * because a cursor can only continue an order that is the same on each call. The page is then
 * printed with one row per entry, and its details are added as metadata.
 */
#include "core/tools/builtin/ls_tool.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text/case_mapping.hpp"
#include "core/tools/builtin/resolve_tool_path.hpp"
#include "core/tools/builtin/tool_arguments.hpp"
#include "core/tools/pagination.hpp"
#include "core/workspace/services.hpp"

namespace nyx::tools::builtin {
namespace {

using workspace::WorkspaceDirEntry;
using workspace::WorkspaceEntryKind;

constexpr std::uint64_t kLsDefaultLimit = 200;
constexpr std::uint64_t kLsMaxLimit = 1000;

// Unknown breaks out to the final return, which also answers for a value outside the enumeration.
// With no default label, compilers can warn when a new kind is not handled.
const char* entry_kind_label(WorkspaceEntryKind kind) {
  switch (kind) {
    case WorkspaceEntryKind::File: return "file";
    case WorkspaceEntryKind::Directory: return "dir";
    case WorkspaceEntryKind::Symlink: return "link";
    case WorkspaceEntryKind::Unknown: break;
  }
  return "unknown";
}

// Directories first, then by the lower-cased name byte by byte; ties keep
// the backend's order. Each name is lower-cased once.
void sort_listing(std::vector<WorkspaceDirEntry>& entries) {
  struct Keyed {
    bool directory;
    std::string key;
    WorkspaceDirEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (auto& e : entries) {
    // The kind and the name have to be read before the entry is moved into `keyed`.
    const bool directory = e.kind == WorkspaceEntryKind::Directory;
    std::string key = text::to_lowercase(e.name);
    keyed.push_back({directory, std::move(key), std::move(e)});
  }
  // "A.txt" and "a.txt" have equal keys, so only a stable sort keeps them in the order the backend
  // gave.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.directory != b.directory) return a.directory;
    return a.key < b.key;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = std::move(keyed[i].entry);
}

}  // namespace

// Gives whole bytes below 1024 and one decimal above: 1023 is "1023B" and 1536 is "1.5KB". The
// unit is chosen before rounding, so 1048575, one byte short of a megabyte, prints as "1024.0KB".
std::string human_size(std::uint64_t bytes) {
  struct Unit {
    std::uint64_t size;
    const char* name;
  };
  // Must run from largest to smallest, because the first unit that fits is used.
  static constexpr Unit kUnits[] = {{1ull << 30, "GB"}, {1ull << 20, "MB"}, {1ull << 10, "KB"}};
  for (const Unit& unit : kUnits) {
    if (bytes < unit.size) continue;
    // printf rounds the exact binary value, ties to even, as the size text asks.
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1f%s", static_cast<double>(bytes) / static_cast<double>(unit.size),
                  unit.name);
    return buf;
  }
  return fmt::format("{}B", bytes);
}

boost::asio::awaitable<ToolOutput> LsTool::execute(json::Value arguments, ToolContext context) const {
  const auto services = context.workspace_services;
  const std::string path_text = string_if_given(arguments, "path").value_or(".");
  auto parsed = PageRequest::parse(arguments, kLsDefaultLimit, kLsMaxLimit);
  // Bad page arguments are refused before the path is resolved or the backend is asked.
  if (auto* error = std::get_if<PageError>(&parsed)) co_return ToolOutput::error(std::move(error->message));
  const PageRequest request = std::get<PageRequest>(parsed);
  std::optional<workspace::WorkspacePath> path;
  try {
    path = resolve_tool_path(*services, path_text);
  } catch (const ToolArgumentError& e) {
    co_return ToolOutput::error(e.message());
  }

  const std::string display = services->display_path(*path);
  std::vector<WorkspaceDirEntry> entries;
  std::string failure;
  try {
    auto fs = services->file_system;
    auto listing = services->run_with_timeout("list_dir", fs->list_dir(*path));
    entries = co_await std::move(listing);
  } catch (const std::exception& e) {
    failure = fmt::format("Failed to read directory {}: {}", display, e.what());
  }
  // An empty string means success; a real failure is never empty, since its message starts with
  // fixed text.
  if (!failure.empty()) co_return ToolOutput::error(std::move(failure));

  sort_listing(entries);
  auto cut = request.page(std::move(entries));
  if (auto* error = std::get_if<PageError>(&cut)) co_return ToolOutput::error(std::move(error->message));
  const auto& page = std::get<Page<WorkspaceDirEntry>>(cut);

  std::string content = fmt::format("Directory: {}\n\n", display);
  // Only a total of 0 counts as an empty directory; an empty page of a longer listing would still
  // get the count line below.
  if (page.items.empty() && page.total_items == 0) {
    content += "(empty directory)\n";
  } else {
    auto out = std::back_inserter(content);
    for (const auto& e : page.items) {
      // The kind is padded to 6 columns and the size right-aligned in 8, so names line up. Only
      // the Directory kind gets a "/"; a link is shown without one.
      fmt::format_to(out, "{:<6} {:>8}  {}{}\n", entry_kind_label(e.kind), human_size(e.size), e.name,
                     e.kind == WorkspaceEntryKind::Directory ? "/" : "");
    }
    fmt::format_to(out, "\n{} of {} entries\n", page.items.size(), page.total_items);
    // The cursor is printed in the text as well, so a reader of the content alone can ask for the
    // next page.
    if (page.next_cursor)
      fmt::format_to(out, "More entries available; continue with cursor={}\n", *page.next_cursor);
  }
  json::Value metadata = {{"page", page.metadata()}};
  co_return ToolOutput::success_with(std::move(content)).with_metadata(std::move(metadata));
}

}  // namespace nyx::tools::builtin
