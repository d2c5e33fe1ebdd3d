/*
 * Builds an AgentDir from a folder one part at a time. The first part that fails throws, so no
 * half-filled value reaches the caller. The schedule and tool loaders are called even when their
 * folders do not exist and then give empty lists.
 */
#include "core/config/agent_dir.hpp"

#include <fmt/format.h>

#include <string>
#include <system_error>

#include "base/error.hpp"
#include "base/fs/read_file.hpp"
#include "base/text/trim.hpp"
#include "core/config/agent_dir_files.hpp"
#include "core/error/code_error.hpp"

namespace nyx::config {

AgentDir AgentDir::load(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) {
    throw error::CodeError::context(fmt::format("agent directory not found: {}", display_path(path)));
  }

  std::string instructions;
  try {
    instructions = fs::read_text_file(path / "instructions.md");
  } catch (const Error& e) {
    // The last link of the chain is the innermost cause, without the reader's own prefix.
    throw error::CodeError::context(fmt::format("agent dir {} is missing required instructions.md: {}",
                                                display_path(path), e.chain().back()));
  }

  AgentDir dir;
  dir.root = path;
  // A folder or other non-file named "agent.qon" is ignored like a missing one.
  if (const auto qon = path / "agent.qon"; std::filesystem::is_regular_file(qon, ec)) {
    dir.config = CodeConfig::from_file(qon);
  }
  if (auto skills = path / "skills"; std::filesystem::is_directory(skills, ec)) {
    // Has to follow from_file, whose result replaces the whole config and would drop this entry.
    dir.config.skill_dirs.push_back(std::move(skills));
  }
  dir.prompt_slots.role = std::string(text::trim(instructions));
  dir.schedules = load_schedules(path / "schedules");
  dir.tools = load_tools(path / "tools");
  return dir;
}

}  // namespace nyx::config
