// ToolRegistry::execute_with_context and the steps around a tool's output:
// change compaction, the output cap with its artifact, telemetry and traces.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/diff/unified_diff.hpp"
#include "base/encoding/sha256.hpp"
#include "core/tools/bounded_head_tail.hpp"
#include "core/tools/record_tool_result.hpp"
#include "core/tools/tool_registry.hpp"

namespace nyx::tools {
namespace {

// Change texts up to this combined size stay whole and are not diffed.
constexpr std::size_t kChangeCompactionBytes = 65'536;
// Beyond this combined size no diff is computed at all.
constexpr std::size_t kChangeDiffLimitBytes = 1'048'576;
// Limit for each of the two texts once they are compacted. The marker for the omitted middle comes
// on top of it.
constexpr std::size_t kChangeTextKeptBytes = 8'192;
// Limit for the diff, which is cut the same way, so a long one can lack its middle and then no
// longer applies as a patch.
constexpr std::size_t kChangeDiffKeptBytes = 32'768;

// Gives none for a missing key and for a value that is not a string alike, so a "before" of 5 is
// no change text.
std::optional<std::string> text_member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Describes one side of a change, or gives null when that side is absent. Size and hash are those
// of the full text, even when the metadata keeps only its two ends; a null artifact means that the
// text was not stored.
json::Value change_side(const std::optional<std::string>& text, std::optional<json::Value> reference) {
  if (!text) return nullptr;
  json::Value side = json::Value::object();
  side["artifact"] = reference ? std::move(*reference) : json::Value(nullptr);
  side["bytes"] = text->size();
  side["sha256"] = encoding::sha256_hex(*text);
  return side;
}

}  // namespace

// Not a coroutine itself: it passes on a shared pointer, so the registry lives as long as the
// awaitable. A member coroutine would keep only this, which could dangle. The registry must
// therefore be owned by a shared_ptr.
boost::asio::awaitable<ToolResult> ToolRegistry::execute_with_context(std::string name, json::Value arguments,
                                                                      ToolContext context) const {
  return execute_impl(shared_from_this(), std::move(name), std::move(arguments), std::move(context));
}

// An unknown name gives an ordinary result with exit code 1, which is recorded like the others. An
// exception from the tool or a cancellation passes to the caller instead, and then neither
// telemetry nor a trace event is written.
boost::asio::awaitable<ToolResult> ToolRegistry::execute_impl(std::shared_ptr<const ToolRegistry> self,
                                                              std::string name, json::Value arguments,
                                                              ToolContext context) {
  const auto start = std::chrono::steady_clock::now();
  ToolResult result;
  if (auto tool = self->get(name)) {
    // The tool runs as a coroutine of its own, so it cannot hide from this
    // one a cancellation that reaches both (by resetting the state they
    // would otherwise share).
    auto ex = co_await boost::asio::this_coro::executor;
    auto run = boost::asio::co_spawn(ex, tool->execute(std::move(arguments), std::move(context)),
                                     boost::asio::use_awaitable);
    ToolOutput output = co_await std::move(run);
    // The tool's coroutine works on the tool object, so this hold on it may be dropped only after
    // the await.
    tool.reset();
    // A waiter that gave up on this call (a lost race, an abort) no longer
    // wants its result; a tool that finished anyway leaves nothing behind.
    auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none) {
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    result = self->finish_output(name, std::move(output));
  } else {
    // The message has to be built before name is moved into the result.
    result.output = "Unknown tool: " + name;
    result.exit_code = 1;
    result.name = std::move(name);
  }
  // The time includes the compaction and storing in finish_output, not just the tool's own run.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  record_tool_result(result.exit_code, elapsed);
  // Reads the name from the result, because the unknown-tool branch has moved it out of name.
  self->record_trace_event(result.name, result, elapsed);
  co_return result;
}

ToolResult ToolRegistry::finish_output(std::string name, ToolOutput output) const {
  compact_change_metadata(name, output.metadata);
  auto [shown, artifact] = truncate_tool_output_with_artifact(name, output.content);
  if (artifact) {
    // The size is tested before the artifact is named: store_tool_artifact drops a larger text
    // without a word, and the metadata would then point at nothing.
    if (output.content.size() <= artifact_store_.max_bytes()) {
      store_tool_artifact(name, std::move(output.content), *artifact);
      output.metadata = merge_tool_output_artifact_metadata(std::move(output.metadata), *artifact);
    } else {
      // Never kept (see store_tool_artifact): nothing may name it.
      shown = truncate_tool_output_unkept(output.content);
    }
  }
  ToolResult result;
  result.exit_code = ToolResult::exit_code_for(output.success);
  result.name = std::move(name);
  result.output = std::move(shown);
  result.attachments = std::move(output.attachments);
  result.error_kind = std::move(output.error_kind);
  result.metadata = std::move(output.metadata);
  return result;
}

// Adds a "change" object when "before" or "after" holds a string. Up to 65,536 bytes together the
// texts stay whole, with no artifact and no diff. Above that each text is cut to its two ends and
// its full form goes to the store if it fits. So 30,000 + 35,536 bytes stay as they are, while
// 40,000 + 30,000 are compacted and get a diff.
void ToolRegistry::compact_change_metadata(std::string_view tool,
                                           std::optional<json::Value>& metadata) const {
  if (!metadata || !metadata->is_object() || metadata->empty()) return;
  auto& object = *metadata;
  // These are copies on purpose: the members are overwritten further down, while the hashes and
  // sizes still need the full texts.
  const auto before = text_member(object, "before");
  const auto after = text_member(object, "after");
  if (!before && !after) return;

  const std::size_t total = (before ? before->size() : 0) + (after ? after->size() : 0);
  const bool compacted = total > kChangeCompactionBytes;
  std::optional<json::Value> before_ref, after_ref;
  // The sides are stored independently, so one can have a reference while the other is too large
  // for the store and has none.
  if (before) before_ref = store_change_artifact(tool, "before", *before, compacted);
  if (after) after_ref = store_change_artifact(tool, "after", *after, compacted);

  json::Value diff = nullptr;
  // The diff stays null on both sides of this range; diff_omitted is true only above it. An absent
  // side is diffed as empty text, so a new file shows up as additions.
  if (total > kChangeCompactionBytes && total <= kChangeDiffLimitBytes) {
    diff = bounded_head_tail(diff::unified_diff(before ? *before : "", after ? *after : ""),
                             kChangeDiffKeptBytes);
  }
  if (compacted) {
    if (before) object["before"] = bounded_head_tail(*before, kChangeTextKeptBytes);
    if (after) object["after"] = bounded_head_tail(*after, kChangeTextKeptBytes);
  }

  json::Value change = json::Value::object();
  change["compacted"] = compacted;
  change["before"] = change_side(before, std::move(before_ref));
  change["after"] = change_side(after, std::move(after_ref));
  change["unified_diff"] = std::move(diff);
  change["diff_omitted"] = total > kChangeDiffLimitBytes;
  // Replaces a "change" member that the tool may have set itself.
  object["change"] = std::move(change);
}

// Gives none when the metadata still holds the whole text, or when the store could not take it.
// The label, such as edit-before, tells the two sides apart in the ids, while the stored entry
// carries the plain tool name.
std::optional<json::Value> ToolRegistry::store_change_artifact(std::string_view tool, std::string_view key,
                                                               std::string_view text, bool compacted) const {
  if (!compacted || text.size() > artifact_store_.max_bytes()) return std::nullopt;
  std::string label(tool);
  label += '-';
  label += key;
  auto artifact = tool_output_artifact(label, text, 0);
  store_tool_artifact(tool, std::string(text), artifact);
  json::Value reference = json::Value::object();
  reference["artifact_id"] = artifact.artifact_id;
  reference["artifact_uri"] = artifact.artifact_uri;
  return reference;
}

void ToolRegistry::store_tool_artifact(std::string_view tool, std::string content,
                                       const ToolOutputArtifact& artifact) const {
  // An output larger than the whole store would evict every artifact the
  // model may still be reading, and then itself; keep the others instead.
  if (content.size() > artifact_store_.max_bytes()) return;
  artifact_store_.put(ToolArtifact{artifact.artifact_id, artifact.artifact_uri, std::string(tool),
                                   std::move(content), artifact.original_bytes, artifact.shown_bytes});
}

// A call of "program" produces two events, first the general one and then its own kind. The size
// recorded is that of the text shown, after the cap and with its notice, not of what the tool
// produced.
void ToolRegistry::record_trace_event(std::string_view tool, const ToolResult& result,
                                      std::chrono::nanoseconds duration) const {
  auto sink = trace_sink();
  const bool success = result.exit_code == 0;
  sink->record(trace::TraceEvent::tool_execution(std::string(tool), success, result.exit_code, duration,
                                                 result.output.size(), result.metadata));
  if (tool == "program") {
    sink->record(trace::TraceEvent::program_execution(std::string(tool), success, result.exit_code, duration,
                                                      result.output.size(), result.metadata));
  }
}

}  // namespace nyx::tools
