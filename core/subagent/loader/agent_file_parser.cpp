/*
 * Turns the text of an agent file into an AgentDefinition in stages: split the front matter from a
 * Markdown body, read the YAML into a JSON value, then read a record from that value. A `kind` key
 * selects a WorkerAgentSpec, converted to a definition as the last step; without it the definition
 * is read directly. Tool lists are taken from the raw value and laid over the permissions
 * afterwards. Failures in the YAML and record stages are rethrown as Error with a label saying
 * what was being read.
 */
#include "core/subagent/loader/agent_file_parser.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/json/error.hpp"
#include "base/json/record_reader.hpp"
#include "base/text/trim.hpp"
#include "core/config/yaml_mapping.hpp"
#include "core/subagent/loader/tool_lists.hpp"
#include "core/subagent/worker_agent_spec.hpp"

namespace nyx::subagent::loader {
namespace {

// The two record shapes differ in three keys: `native` and `tool_free` belong only to a
// definition, `kind` only to a worker spec.
constexpr std::array<std::string_view, 10> kDefinitionFields = {
    "name",  "description", "native",    "hidden",    "permissions",
    "model", "prompt",      "max_steps", "tool_free", "confirmation_inheritance"};
constexpr std::array<std::string_view, 9> kSpecFields = {"name",   "description", "kind",
                                                         "hidden", "permissions", "model",
                                                         "prompt", "max_steps",   "confirmation_inheritance"};
// The union of both shapes' keys, because the YAML is read before `kind` has chosen between them.
// A key added to either list above belongs here too.
constexpr std::array<std::string_view, 11> kAnyFields = {"name",
                                                         "description",
                                                         "kind",
                                                         "native",
                                                         "hidden",
                                                         "permissions",
                                                         "model",
                                                         "prompt",
                                                         "max_steps",
                                                         "tool_free",
                                                         "confirmation_inheritance"};
constexpr std::array<std::string_view, 2> kModelFields = {"model", "provider"};

std::optional<ModelConfig> read_model(const json::RecordReader& r) {
  const json::Value* v = r.find("model");
  // An explicit null counts as no model. A mapping that is present must have its own "model" key,
  // so a provider alone is an error.
  if (!v || v->is_null()) return std::nullopt;
  json::RecordReader m(*v, "struct ModelConfig", kModelFields);
  return ModelConfig{m.required<std::string>("model"), m.optional<std::string>("provider")};
}

std::optional<ConfirmationInheritance> read_confirmation(const json::RecordReader& r) {
  auto name = r.optional<std::string>("confirmation_inheritance");
  if (!name) return std::nullopt;
  auto value = confirmation_inheritance_from_name(*name);
  // An unknown name is an error listing the accepted ones, while a missing key stays unset, so
  // that the callers can still apply a default.
  if (!value) throw json::unknown_variant(*name, confirmation_inheritance_names());
  return value;
}

std::optional<permissions::PermissionPolicy> read_permissions(const json::RecordReader& r) {
  const json::Value* v = r.find("permissions");
  if (!v || v->is_null()) return std::nullopt;
  return permissions::PermissionPolicy::from_json(*v);
}

WorkerAgentKind read_kind(const json::RecordReader& r) {
  const std::string name = r.required<std::string>("kind");
  auto kind = kind_from_file_name(name);
  if (!kind) throw json::unknown_variant(name, kind_file_names());
  return *kind;
}

WorkerAgentSpec read_spec(const json::Value& value) {
  json::RecordReader r(value, "struct WorkerAgentSpec", kSpecFields);
  WorkerAgentSpec s;
  // The fields are read in this order, so a file with several mistakes reports the first one met
  // here.
  s.name = r.required<std::string>("name");
  s.description = r.required<std::string>("description");
  s.kind = read_kind(r);
  s.hidden = r.defaulted<bool>("hidden", false);
  s.permissions = read_permissions(r);
  s.model = read_model(r);
  s.prompt = r.optional<std::string>("prompt");
  s.max_steps = r.optional<std::uint64_t>("max_steps");
  s.confirmation_inheritance = read_confirmation(r);
  return s;
}

AgentDefinition read_definition(const json::Value& value) {
  json::RecordReader r(value, "struct AgentDefinition", kDefinitionFields);
  AgentDefinition d{r.required<std::string>("name"), r.required<std::string>("description")};
  d.native = r.defaulted<bool>("native", false);
  d.hidden = r.defaulted<bool>("hidden", false);
  // Without a policy in the file, the definition keeps the permissions it was constructed with.
  if (auto p = read_permissions(r)) d.permissions = std::move(*p);
  d.model = read_model(r);
  d.prompt = r.optional<std::string>("prompt");
  d.max_steps = r.optional<std::uint64_t>("max_steps");
  d.tool_free = r.defaulted<bool>("tool_free", false);
  d.confirmation_inheritance = read_confirmation(r);
  return d;
}

void require_name(const std::string& name) {
  // The reader has already insisted on the key, so this catches a name that is empty or all white
  // space. The name is only tested, not trimmed.
  if (text::trim(name).empty()) throw Error("Agent name is required");
}

// The WorkerAgentSpec shape; `worker_label` is how messages name the source.
WorkerAgentSpec spec_of(const json::Value& value, std::string_view worker_label) {
  try {
    return read_spec(value);
  } catch (const std::exception& e) {
    // The label follows the word "worker", giving for example "Failed to parse worker agent YAML:
    // ...".
    throw Error(fmt::format("Failed to parse worker {}: {}", worker_label, e.what()));
  }
}

json::Value parse_yaml(std::string_view text, std::string_view label) {
  try {
    return config::read_yaml_mapping(text, kAnyFields);
  } catch (const std::exception& e) {
    throw Error(fmt::format("Failed to parse {}: {}", label, e.what()));
  }
}

}  // namespace

AgentDefinition parse_agent_yaml_value(const json::Value& value, std::string_view label) {
  // Both lists come straight from the mapping, because the record readers below do not pick them
  // up.
  const auto allowed = tool_list(yaml_get_any(value, kAllowedToolKeys));
  const auto denied = tool_list(yaml_get_any(value, kDeniedToolKeys));
  if (yaml_value_has_key(value)) {
    WorkerAgentSpec spec = spec_of(value, label);
    require_name(spec.name);
    apply_claude_style_tools_to_spec(spec, allowed, denied);
    // The conversion consumes the spec, so the name check and the tool lists have to come before
    // it.
    return std::move(spec).into_agent_definition();
  }
  AgentDefinition d;
  try {
    d = read_definition(value);
  } catch (const std::exception& e) {
    throw Error(fmt::format("Failed to parse {}: {}", label, e.what()));
  }
  require_name(d.name);
  // An allow list replaces whatever `permissions` said, and the denied tools are then added to the
  // result. Reversing the two steps would lose the denials. With a deny list alone, the written
  // policy is kept and extended.
  if (!allowed.empty()) d.permissions = allow_only_permission_policy(allowed);
  if (!denied.empty()) d.permissions = add_denied_tools(std::move(d.permissions), denied);
  // Either list turns on automatic approval, but only when the file did not choose a confirmation
  // mode itself.
  if ((!allowed.empty() || !denied.empty()) && !d.confirmation_inheritance) {
    d.confirmation_inheritance = ConfirmationInheritance::AutoApprove;
  }
  return d;
}

AgentDefinition parse_agent_yaml(std::string_view content) {
  return parse_agent_yaml_value(parse_yaml(content, "agent YAML"), "agent YAML");
}

AgentDefinition parse_agent_md(std::string_view content) {
  // A plain substring split into at most three pieces: only the first two
  // markers count, the body keeps any further ones.
  constexpr std::string_view kMarker = "---";
  const std::size_t first = content.find(kMarker);
  // The guard matters because npos + 3 wraps around to 2, and the search would then start near the
  // front of the text.
  const std::size_t second = first == std::string_view::npos ? std::string_view::npos
                                                             : content.find(kMarker, first + kMarker.size());
  if (second == std::string_view::npos) throw Error("Invalid markdown format: missing YAML frontmatter");
  // For "---\nname: a\ndescription: d\n---\nbody\n" the markers are at 0 and 27, so the front
  // matter is the 24 characters from 3 and the body starts at 30, each then trimmed.
  const std::string_view front =
      text::trim(content.substr(first + kMarker.size(), second - first - kMarker.size()));
  const std::string_view body = text::trim(content.substr(second + kMarker.size()));

  const json::Value value = parse_yaml(front, "agent frontmatter");
  // Worker specs are handled here and not in parse_agent_yaml_value, because the body has to
  // become the prompt before the spec is converted.
  if (yaml_value_has_key(value)) {
    const auto allowed = tool_list(yaml_get_any(value, kAllowedToolKeys));
    const auto denied = tool_list(yaml_get_any(value, kDeniedToolKeys));
    WorkerAgentSpec spec = spec_of(value, "frontmatter");
    require_name(spec.name);
    // A prompt given in the front matter wins over the body, and an empty body leaves the prompt
    // unset.
    if (!spec.prompt && !body.empty()) spec.prompt = std::string(body);
    apply_claude_style_tools_to_spec(spec, allowed, denied);
    return std::move(spec).into_agent_definition();
  }
  AgentDefinition d = parse_agent_yaml_value(value, "agent frontmatter");
  // No conversion follows on this path, so the body can be filled in on the finished definition,
  // by the same rule as above.
  if (!d.prompt && !body.empty()) d.prompt = std::string(body);
  return d;
}

}  // namespace nyx::subagent::loader
