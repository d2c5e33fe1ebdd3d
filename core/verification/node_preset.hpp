#pragma once

#include <optional>

#include "core/verification/preset.hpp"
#include "core/verification/project_files.hpp"

namespace nyx::verification {

// The Node preset of the package at the root of `files`, from the "test", "typecheck" and
// "lint" members of its package.json "scripts" object, run with the package's
// runner: the name before the "@" of "packageManager", else the first lock
// file found (pnpm-lock.yaml, yarn.lock, bun.lockb, bun.lock), else npm.
// Nothing when package.json is missing, unreadable or not JSON, has no
// "scripts" object, or names none of the three scripts. Never fails.
//
// The runner goes into a shell command line, so a "packageManager" runner
// with characters outside [A-Za-z0-9._-] is ignored and the lock files decide.
// A package.json or lock file linking out of the root counts as missing, and a
// package.json over kMaxProjectFileBytes as unreadable.
std::optional<VerificationPreset> node_verification_preset(const ProjectFiles& files);

}  // namespace nyx::verification
