/*
 * Turns the Markdown files of a tools folder into a checked list of tool records, either MCP
 * server settings or script tools. Each file's front matter is read twice: first for its kind,
 * then by the reader of that kind, with read failures reworded to name the file. Script tools then
 * pass path and limit checks before their record is built. The set of names grows along with the
 * list, so a name taken by one kind is refused for the other.
 */
#include "core/config/agent_dir_tools.hpp"

#include <fmt/format.h>

#include <exception>
#include <set>
#include <string_view>

#include "base/json/record_reader.hpp"
#include "base/text/trim.hpp"
#include "common/tools/relative_path.hpp"
#include "core/config/agent_dir_files.hpp"
#include "core/config/yaml_mapping.hpp"
#include "core/error/code_error.hpp"

namespace nyx::config {
namespace {

namespace stdfs = std::filesystem;
using error::CodeError;

// limit_error picks names from this list by index, so its order must match the checks table there.
constexpr std::string_view kLimitFields[] = {"timeoutMs", "maxToolCalls", "maxOutputBytes"};
constexpr std::string_view kToolFrontFields[] = {"kind"};
constexpr std::string_view kScriptFrontFields[] = {"name", "path", "description", "allowed_tools", "limits"};
// Every top-level key the server reader looks at.
constexpr std::string_view kMcpFields[] = {
    "name",    "transport", "enabled", "env",    "oauth", "tool_timeout_secs", "toolTimeoutSecs",
    "command", "args",      "url",     "headers"};

struct ScriptFront {
  std::optional<std::string> name;
  std::string path;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> allowed_tools;
  ScriptToolLimits limits;

  static ScriptFront from_json(const json::Value& v) {
    json::RecordReader r(v, "struct ScriptFront", kScriptFrontFields);
    ScriptFront f;
    f.name = r.optional<std::string>("name");
    f.path = r.required<std::string>("path");
    f.description = r.optional<std::string>("description");
    f.allowed_tools = r.optional<std::vector<std::string>>("allowed_tools");
    f.limits = r.optional<ScriptToolLimits>("limits").value_or(ScriptToolLimits{});
    return f;
  }
};

// Reads a record of front matter text; any failure becomes the message.
template <class Read, class Message>
auto read_front(std::string_view front, std::span<const std::string_view> fields, Read read,
                Message message) {
  try {
    // One try covers both the YAML parse and the record reader, so a syntax error and a missing
    // field get the same prefix; message is called only on failure.
    return read(read_yaml_mapping(front, fields));
  } catch (const std::exception& e) {
    throw CodeError::context(message(e.what()));
  }
}

// The first limit outside its range, as "limit {}={} is out of range [1, {}]".
std::optional<std::string> limit_error(const ScriptToolLimits& limits) {
  const std::pair<const std::optional<std::uint64_t>*, std::uint64_t> checks[] = {
      {&limits.timeout_ms, 600000}, {&limits.max_tool_calls, 1000}, {&limits.max_output_bytes, 16777216}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [value, max] = checks[i];
    // An unset limit passes. For timeoutMs, 0 and 600001 are refused while 1 and 600000 pass, as
    // both ends count.
    if (*value && (**value < 1 || **value > max)) {
      return fmt::format("limit {}={} is out of range [1, {}]", kLimitFields[i], **value, max);
    }
  }
  return std::nullopt;
}

ScriptToolSpec load_script_tool(const std::string& file, std::string_view front, std::string_view body,
                                const stdfs::path& path) {
  ScriptFront f = read_front(front, kScriptFrontFields, ScriptFront::from_json, [&](std::string_view e) {
    return fmt::format("tool {} (kind=script) frontmatter: {}", file, e);
  });
  // The comparison is case-sensitive, so `run.JS` is refused. It runs before the path check, so a
  // wrong extension is the error reported first.
  if (!f.path.ends_with(".js") && !f.path.ends_with(".mjs")) {
    throw CodeError::context(
        fmt::format("tool {} (kind=script) path `{}` must point to a .js or .mjs file", file, f.path));
  }
  try {
    workspace::validate_relative_pattern(f.path, "script path");
  } catch (const std::exception& e) {
    throw CodeError::context(fmt::format("tool {} (kind=script): {}", file, e.what()));
  }
  if (auto e = limit_error(f.limits))
    throw CodeError::context(fmt::format("tool {} (kind=script): {}", file, *e));

  ScriptToolSpec spec;
  // A blank description counts as absent and the trimmed body takes its place: spaces in the front
  // matter with a body of "Runs lint" give "Runs lint".
  const std::string_view description = f.description ? text::trim(*f.description) : std::string_view();
  spec.description = std::string(description.empty() ? text::trim(body) : description);
  spec.name = name_from_front_or_file(f.name, path);
  spec.path = std::move(f.path);
  spec.allowed_tools = std::move(f.allowed_tools);
  spec.limits = f.limits;
  return spec;
}

}  // namespace

void ScriptToolLimits::to_json(json::Writer& w) const {
  w.begin_object()
      .optional_field("timeoutMs", timeout_ms)
      .optional_field("maxToolCalls", max_tool_calls)
      .optional_field("maxOutputBytes", max_output_bytes)
      .end_object();
}

json::Value ScriptToolLimits::to_value() const {
  // Starting from an object makes a record with no limits come out as {} and not null.
  json::Value v = json::Value::object();
  if (timeout_ms) v["timeoutMs"] = *timeout_ms;
  if (max_tool_calls) v["maxToolCalls"] = *max_tool_calls;
  if (max_output_bytes) v["maxOutputBytes"] = *max_output_bytes;
  return v;
}

ScriptToolLimits ScriptToolLimits::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct ScriptToolLimits", kLimitFields);
  // These values fill the fields by position and share one type, so a swapped pair would still
  // compile. No range is checked here; load_script_tool does that through limit_error.
  return ScriptToolLimits{r.optional<std::uint64_t>("timeoutMs"), r.optional<std::uint64_t>("maxToolCalls"),
                          r.optional<std::uint64_t>("maxOutputBytes")};
}

const std::string& ToolSpec::name() const {
  // The written return type keeps the reference; without it the lambda would return a copy and
  // name() a reference to a dead temporary. A kind added to the variant needs a string member
  // called name.
  return std::visit([](const auto& spec) -> const std::string& { return spec.name; }, value);
}

std::vector<ToolSpec> load_tools(const stdfs::path& folder) {
  std::vector<ToolSpec> tools;
  std::set<std::string> names;
  for (const stdfs::path& path : md_files(folder)) {
    const std::string file = display_path(path);
    const std::string text = read_agent_dir_file(path);
    const FrontMatterSplit split = split_frontmatter(text);
    if (!split.front_matter) {
      throw CodeError::context(fmt::format("tool {} has no YAML frontmatter (need `kind:`)", file));
    }
    // This is a view, so text and split must outlive both reads below.
    const std::string_view front = *split.front_matter;

    const std::string kind = read_front(
        front, kToolFrontFields,
        [](const json::Value& v) {
          json::RecordReader r(v, "struct ToolFront", kToolFrontFields);
          return r.required<std::string>("kind");
        },
        [&](std::string_view e) { return fmt::format("tool {} frontmatter: {}", file, e); });

    ToolSpec tool;
    if (kind == "mcp") {
      tool.value = read_front(front, kMcpFields, mcp::McpServerConfig::from_json, [&](std::string_view e) {
        return fmt::format("tool {} (kind=mcp) is not a valid MCP server config: {}", file, e);
      });
    } else if (kind == "script") {
      tool.value = load_script_tool(file, front, split.body, path);
    } else {
      throw CodeError::context(
          fmt::format("tool {} has unsupported kind `{}` (supported: `mcp`, `script`)", file, kind));
    }
    // The name is copied into the set before the tool is moved into the list. Names compare byte
    // by byte, so `Lint` and `lint` can stand side by side.
    if (!names.insert(tool.name()).second) {
      throw CodeError::context(fmt::format("duplicate tool name `{}` in {}", tool.name(), file));
    }
    tools.push_back(std::move(tool));
  }
  return tools;
}

}  // namespace nyx::config
