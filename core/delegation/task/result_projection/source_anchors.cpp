/*
 * Gathers the sources a child's tools report in their end events into a bounded collection without
 * duplicates. An event is first filtered by outcome, tool and remaining room; its entries are then
 * normalised as workspace paths or URLs, depending on the tool. The collection carries its
 * counters from event to event, so the limits hold for a whole run.
 */
#include "core/delegation/task/result_projection/source_anchors.hpp"

#include <exception>
#include <optional>
#include <string>

#include "base/text/trim.hpp"
#include "core/tools/builtin/safe_http_source_url.hpp"
#include "core/workspace/services.hpp"

namespace nyx::tools::task {
namespace {

enum class AnchorSource { path, url };

std::optional<AnchorSource> anchor_source_of(std::string_view tool) {
  if (tool == "read" || tool == "grep") return AnchorSource::path;
  if (tool == "web_fetch" || tool == "web_search") return AnchorSource::url;
  return std::nullopt;
}

// An entry the resolver rejects by throwing yields no anchor, so one bad path does not end the
// collection of the others.
std::optional<std::string> workspace_anchor(const ToolContext& context, std::string_view entry) {
  if (!context.workspace_services || !context.workspace_services->path_resolver) return std::nullopt;
  try {
    auto path = context.workspace_services->path_resolver->normalize(text::trim(entry));
    if (path.is_root()) return std::nullopt;
    return path.as_str();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void collect_tool_source_anchors(const events::AgentEvent& event, const ToolContext& context,
                                 SourceAnchorCollection& collection) {
  const auto* end = event.get_if<events::ToolEnd>();
  if (!end || end->exit_code != 0 || end->error_kind) return;
  const auto source = anchor_source_of(end->name);
  if (!source) return;
  if (collection.anchors.size() >= kMaxSourceAnchors || collection.scanned >= kMaxScannedSourceAnchors)
    return;
  if (!end->metadata || !end->metadata->is_object()) return;
  const auto found = end->metadata->find("source_anchors");
  if (found == end->metadata->end() || !found->is_array() || found->empty()) return;

  for (const auto& entry : *found) {
    if (collection.scanned >= kMaxScannedSourceAnchors) return;
    // Counted before any check, so unusable entries also use up the scan limit and bound the work.
    ++collection.scanned;
    if (!entry.is_string()) continue;
    const auto& raw = entry.get_ref<const std::string&>();
    if (raw.size() > kMaxSourceAnchorBytes) continue;
    auto candidate =
        *source == AnchorSource::path ? workspace_anchor(context, raw) : builtin::safe_http_source_url(raw);
    // Checked a second time because normalising can change the length.
    if (!candidate || candidate->size() > kMaxSourceAnchorBytes) continue;
    orchestration::ToolSourceAnchor anchor{end->name, std::move(*candidate)};
    // The tool name is part of the anchor, so the same path from "read" and "grep" is kept twice.
    // The insert copies the anchor, which leaves it free to be moved into the list below.
    if (!collection.seen.insert(anchor).second) continue;
    collection.anchors.push_back(std::move(anchor));
    if (collection.anchors.size() >= kMaxSourceAnchors) return;
  }
}

}  // namespace nyx::tools::task
