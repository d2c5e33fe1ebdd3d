#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.hpp"
#include "core/llm/tool.hpp"
#include "core/records/artifact_store.hpp"
#include "core/tools/tool.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_output_artifact.hpp"
#include "core/tools/tool_result.hpp"
#include "core/trace/trace_sink.hpp"
#include "jsonschema/validator.hpp"

namespace nyx::tools {

// The largest serialized parameter schema a tool may have.
inline constexpr std::size_t kMaxParameterSchemaBytes = 262'144;

// What register_with_shadow did: refused a built-in name, or registered and
// handed back the dynamic tool it replaced (if any).
struct ShadowRegistration {
  bool rejected = false;
  std::shared_ptr<Tool> replaced;
};

// The tools of one session and what their executions share: the template
// context, the artifact store, the trace sink and compiled argument
// validators. Shared by handle, never copied. Each member has its own lock;
// `tools` is always taken before `builtin_names`, and no lock is held while
// a tool runs.
class ToolRegistry : public std::enable_shared_from_this<ToolRegistry> {
 public:
  static std::shared_ptr<ToolRegistry> with_artifact_limits_and_workspace_services(
      const std::filesystem::path& workspace, std::size_t max_artifacts, std::size_t max_bytes,
      std::shared_ptr<const workspace::WorkspaceServices> services);

  ToolRegistry(const ToolRegistry&) = delete;
  ToolRegistry& operator=(const ToolRegistry&) = delete;

  // Registration; the refusals are reported by WARN lines only.
  void register_builtin(std::shared_ptr<Tool> tool);
  void register_tool(std::shared_ptr<Tool> tool);
  bool register_if_absent(std::shared_ptr<Tool> tool);
  ShadowRegistration register_with_shadow(std::shared_ptr<Tool> tool);
  bool unregister(std::string_view name);
  // Puts `previous` back under `name` (or removes the name when there is none)
  // only while `installed` is the very tool registered there, all under one
  // write lock, so a tool another owner installed in between stays. Consults
  // no built-in names and logs nothing.
  bool restore_if_same(std::string_view name, const std::shared_ptr<Tool>& installed,
                       std::shared_ptr<Tool> previous);

  std::shared_ptr<Tool> get(std::string_view name) const;
  bool contains(std::string_view name) const;
  // Names and definitions ascending by bytes ("Skill" < "bash" < "batch"); the
  // definitions leave out names a provider would refuse (offered_tool_name.hpp).
  std::vector<std::string> list() const;
  std::vector<llm::ToolDefinition> definitions() const;

  // A copy of the template context; later setters do not change it.
  ToolContext context() const;
  void set_sandbox(std::shared_ptr<BashSandbox> sandbox);
  void set_command_env(std::shared_ptr<const CommandEnv> env);
  void set_search_config(config::SearchConfig config);
  std::shared_ptr<trace::TraceSink> trace_sink() const;
  void set_trace_sink(std::shared_ptr<trace::TraceSink> sink);

  const ArtifactStore& artifact_store() const { return artifact_store_; }

  // The failure text when the arguments do not fit the tool's parameter
  // schema (at most 8 located errors, 4,096 bytes); nothing when they do or
  // no such tool exists.
  std::optional<std::string> validate_arguments(std::string_view name, const json::Value& arguments) const;

  // Runs one call: an unknown name gives a failed result; the tool's output is
  // capped at 102,400 bytes with the full text kept as an artifact, change
  // texts are compacted, and the outcome goes to telemetry and the trace sink.
  // An exception from the tool is passed on with none of that. A call whose
  // waiter was cancelled ends with operation_aborted even when the tool
  // finished: its result is nobody's, so it leaves no artifact or trace.
  boost::asio::awaitable<ToolResult> execute_with_context(std::string name, json::Value arguments,
                                                          ToolContext context) const;

  // The parts of an execution, for the tools built around it.
  void compact_change_metadata(std::string_view tool, std::optional<json::Value>& metadata) const;
  std::optional<json::Value> store_change_artifact(std::string_view tool, std::string_view key,
                                                   std::string_view text, bool compacted) const;
  void store_tool_artifact(std::string_view tool, std::string content,
                           const ToolOutputArtifact& artifact) const;
  void record_trace_event(std::string_view tool, const ToolResult& result,
                          std::chrono::nanoseconds duration) const;

 private:
  // A compiled validator, or the text of the compile failure; both are kept.
  using CachedArgumentValidator = std::variant<jsonschema::Validator, std::string>;
  struct ArgumentValidatorCacheEntry {
    std::uint64_t fingerprint;
    // The schema last validated against: the same value needs no fingerprint.
    json::SharedValue schema;
    CachedArgumentValidator validator;
  };

  ToolRegistry(ToolContext shared_context, ArtifactStore store);
  static boost::asio::awaitable<ToolResult> execute_impl(std::shared_ptr<const ToolRegistry> self,
                                                         std::string name, json::Value arguments,
                                                         ToolContext context);
  // Steps after the tool's output is in: compaction, cap, artifact, result.
  ToolResult finish_output(std::string name, ToolOutput output) const;

  mutable std::shared_mutex tools_mu_;
  std::map<std::string, std::shared_ptr<Tool>, std::less<>> tools_;
  mutable std::shared_mutex builtin_mu_;
  std::set<std::string, std::less<>> builtin_names_;
  mutable std::shared_mutex context_mu_;
  ToolContext shared_context_;
  ArtifactStore artifact_store_;
  mutable std::shared_mutex sink_mu_;
  std::shared_ptr<trace::TraceSink> trace_sink_;
  mutable std::shared_mutex cache_mu_;
  mutable std::unordered_map<std::string, ArgumentValidatorCacheEntry> validator_cache_;
};

}  // namespace nyx::tools
