#pragma once

#include <filesystem>
#include <vector>

#include "core/config/agent_dir_schedules.hpp"
#include "core/config/agent_dir_tools.hpp"
#include "core/config/code_config.hpp"
#include "core/prompts/system_prompt_slots.hpp"

namespace nyx::config {

// One agent packaged on disk: "instructions.md" (required), "agent.qon",
// "skills/", "schedules/*.md" and "tools/*.md"; other entries are ignored.
struct AgentDir {
  std::filesystem::path root;  // as given: neither made absolute nor resolved
  // From "agent.qon" (start values without it); a "skills" folder comes last
  // in skill_dirs.
  CodeConfig config;
  prompts::SystemPromptSlots prompt_slots;  // only `role`: the trimmed instructions
  std::vector<ScheduleSpec> schedules;      // in file order
  std::vector<ToolSpec> tools;              // in file order

  // Reads the directory with blocking calls on the calling thread. Checks run
  // in this order, so the first fault is reported: the directory itself
  // ("agent directory not found: {}"), the instructions ("agent dir {} is
  // missing required instructions.md: {}"), "agent.qon" (the configuration
  // loader's errors, kind Config), the schedule files, the tool files (their
  // loaders' messages). The other failures are error::CodeError of kind
  // Context.
  static AgentDir load(const std::filesystem::path& path);
};

}  // namespace nyx::config
