/*
 * Loads the Markdown files of a folder as cron schedules. Each file is read, split, parsed from
 * YAML into a ScheduleFront and then joined with its trimmed body. An error at any step leaves
 * load_schedules at once and drops the schedules gathered so far.
 */
#include "core/config/agent_dir_schedules.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <string_view>

#include "base/json/record_reader.hpp"
#include "base/text/trim.hpp"
#include "core/config/agent_dir_files.hpp"
#include "core/config/yaml_mapping.hpp"
#include "core/error/code_error.hpp"

namespace nyx::config {
namespace {

// Both the YAML reader and the record reader take this list, so it has to name the fields that
// from_json asks for.
constexpr std::string_view kScheduleFrontFields[] = {"cron", "name", "enabled"};

struct ScheduleFront {
  std::string cron;
  std::optional<std::string> name;
  std::optional<bool> enabled;

  static ScheduleFront from_json(const json::Value& v) {
    json::RecordReader r(v, "struct ScheduleFront", kScheduleFrontFields);
    // Braces evaluate from left to right, so a fault in `cron` is reported before one in `name` or
    // `enabled`.
    return ScheduleFront{r.required<std::string>("cron"), r.optional<std::string>("name"),
                         r.optional<bool>("enabled")};
  }
};

}  // namespace

std::vector<ScheduleSpec> load_schedules(const std::filesystem::path& folder) {
  std::vector<ScheduleSpec> schedules;
  for (const auto& path : md_files(folder)) {
    const std::string file = display_path(path);
    const std::string text = read_agent_dir_file(path);
    const FrontMatterSplit split = split_frontmatter(text);
    if (!split.front_matter) {
      throw error::CodeError::context(
          fmt::format("schedule {} has no YAML frontmatter (need `cron:`)", file));
    }
    // Declared outside the try block because it is used after it, and inside the loop so that no
    // optional field carries over from the previous file.
    ScheduleFront front;
    try {
      front = ScheduleFront::from_json(read_yaml_mapping(*split.front_matter, kScheduleFrontFields));
    } catch (const std::exception& e) {
      throw error::CodeError::context(fmt::format("schedule {} frontmatter: {}", file, e.what()));
    }
    // A schedule with `enabled: false` is still listed; leaving the field out means true.
    schedules.push_back(ScheduleSpec{name_from_front_or_file(front.name, path), std::move(front.cron),
                                     std::string(text::trim(split.body)), front.enabled.value_or(true)});
  }
  return schedules;
}

}  // namespace nyx::config
