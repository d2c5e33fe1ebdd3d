#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/subagent/agent_definition.hpp"

namespace nyx::subagent {
class AgentRegistry;
}

// Walking agent directories: every "md", "yaml" and "yml" file in the tree
// (extensions compared exactly, entries in the order the file system lists
// them) is read into a definition. Nothing fails: a directory or file that
// cannot be read or parsed is logged as a warning and skipped. Directory
// links are followed, but a directory reached a second time (a link loop) is
// skipped with a warning, and the walk goes at most kMaxAgentDirDepth deep.
// A file over kMaxAgentFileBytes (a stray blob in a cloned repository) is
// skipped with a warning without being read whole.
namespace nyx::subagent::loader {

inline constexpr int kMaxAgentDirDepth = 32;
inline constexpr std::size_t kMaxAgentFileBytes = std::size_t{1} << 20;

std::vector<AgentDefinition> load_agents_from_dir(const std::filesystem::path& dir);
// Appends to `agents`; definitions are marked as coming from an agent file.
void load_agents_from_dir_inner(const std::filesystem::path& dir, std::vector<AgentDefinition>& agents);

// The agent directory `rel` of a workspace, read through the workspace root's
// descriptor: nothing outside the root is reached, by ".." or by a link.
// Definitions are marked with `source`.
void load_workspace_agents(const std::filesystem::path& workspace, std::string_view rel,
                           std::vector<AgentDefinition>& agents,
                           DefinitionSource source = DefinitionSource::WorkspaceFile);

// A directory the host names: read through the workspace root when it lies
// in `workspace` (its agents marked with `source`), else as it is.
std::vector<AgentDefinition> load_agent_dir(const std::filesystem::path& dir,
                                            const std::optional<std::filesystem::path>& workspace,
                                            DefinitionSource source);

// Where a session's agents come from, each later source replacing earlier
// same-named agents.
struct AgentDirectories {
  std::vector<std::filesystem::path> config_dirs;  // the configuration's agent_dirs
  std::optional<std::filesystem::path> home;       // HOME, else USERPROFILE
  std::optional<std::filesystem::path> workspace;
  std::vector<std::filesystem::path> option_dirs;  // the session options' directories
};

// The home directory from HOME, else USERPROFILE.
std::optional<std::filesystem::path> home_directory();

// Registers, in order: each configured directory, the home directory's
// ".claude/agents" then ".nyx/agents", the workspace's ".claude/agents" then
// ".nyx/agents", then each option directory. A directory that lies in the
// workspace is read through the workspace root; its agents count as the
// workspace's unless the host named the directory itself.
void register_agent_directories(AgentRegistry& registry, const AgentDirectories& dirs);

}  // namespace nyx::subagent::loader
