#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "async/process.hpp"
#include "core/git/git_records.hpp"

namespace nyx::git {

// Output kept per stream of one git run. A diff or listing cut short is a
// corrupt one, so a run that writes more fails instead of being truncated.
inline constexpr std::size_t kGitOutputCap = std::size_t{64} << 20;

// "git -C <repo> <args...>" with each stream kept up to `output_cap` bytes
// (the rest is read and dropped, so git never blocks on a full pipe).
async::ProcessOptions git_process(const std::filesystem::path& repo, const std::vector<std::string>& args,
                                  std::size_t output_cap = kGitOutputCap);

// Both streams decoded (invalid UTF-8 replaced) and the exit status. Throws
// nyx::Error "Git's {stream} exceeded the output cap of {cap} bytes; ..."
// when a stream was cut.
GitOutput git_output(const async::ProcessOutput& out, std::size_t output_cap);

}  // namespace nyx::git
