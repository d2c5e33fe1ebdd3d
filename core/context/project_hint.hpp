#pragma once

#include <filesystem>
#include <string>

#include "core/context/context_result.hpp"

namespace nyx::context {

// A short "## Project Context" paragraph naming the language and the usual
// build and test commands, recognised from well-known build files in the
// workspace root (only their names; C# first, then a fixed marker order);
// empty when nothing is recognised or the root cannot be read. Blocking:
// reads the directory.
std::string detect_project_hint(const std::filesystem::path& workspace);

// The hint as a result of its own ("project_hint"): one Resource item with
// source "nyx://project-hint", provenance "workspace_marker", priority 0.65,
// trust 0.8, freshness 1, relevance 0.9 and its word count as tokens.
ContextResult project_hint_result(std::string hint);

}  // namespace nyx::context
