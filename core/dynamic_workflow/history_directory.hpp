#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "flow/store/local_file/local_file_event_store.hpp"

namespace nyx::dynamic_workflow {

// Where a local workspace keeps workflow histories, below its root.
inline constexpr std::string_view kHistoryParent = ".nyx";
inline constexpr std::string_view kHistoryDirectory = ".nyx/workflow";

// Checks ".nyx" and ".nyx/workflow" below `root`, then, for a run id that
// may name a file, its history file, each by its own metadata from the
// root's descriptor without following a link. A missing entry passes.
// Gives the refusal's text, or nothing. Blocking.
std::optional<std::string> refuse_history_location(const std::filesystem::path& root,
                                                   std::optional<std::string_view> run_id);

// Opens root/.nyx/workflow for a LocalFileEventStore step by step from the
// root's descriptor, following no link, and makes each missing level 0700
// when asked to create it: a link swapped in after the checks above is
// refused, never followed out of the workspace.
flow::LocalFileEventStore::RootOpener confined_history_opener(std::filesystem::path root);

}  // namespace nyx::dynamic_workflow
