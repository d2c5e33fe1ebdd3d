#pragma once

#include <filesystem>
#include <vector>

#include "core/verification/preset.hpp"

namespace nyx::verification {

// The presets that fit the project files at the root of `workspace`, in the
// order rust, node, python, go (0 to 4 presets). Probes the file system anew
// on every call, beneath one descriptor of the root: a project file linking
// out of the workspace counts as missing, and package.json or pyproject.toml
// over kMaxProjectFileBytes gives no content. Never fails.
std::vector<VerificationPreset> verification_presets_for_workspace(const std::filesystem::path& workspace);

}  // namespace nyx::verification
