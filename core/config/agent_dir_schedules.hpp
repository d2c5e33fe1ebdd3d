#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace nyx::config {

// A prompt of an agent directory to run on a cron schedule.
struct ScheduleSpec {
  std::string name;
  std::string cron;    // as written; checked where schedules are fired
  std::string prompt;  // the file's body, trimmed (may be empty)
  bool enabled = true;

  friend bool operator==(const ScheduleSpec&, const ScheduleSpec&) = default;
};

// The schedules of the Markdown files of `folder`, in file order; names are
// not checked for duplicates. The first refused file fails the whole load
// with error::CodeError of kind Context:
//   "read {}: {}"
//   "schedule {} has no YAML frontmatter (need `cron:`)"
//   "schedule {} frontmatter: {}" (not a mapping, no text `cron`, a
//   non-boolean `enabled`, ...)
std::vector<ScheduleSpec> load_schedules(const std::filesystem::path& folder);

}  // namespace nyx::config
