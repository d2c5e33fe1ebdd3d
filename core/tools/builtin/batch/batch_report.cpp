/*
 * Turns the results of a batch's calls into one answer with a text and metadata. A single pass
 * over the outcomes writes each call's section, counts successes and failures and builds its
 * record, so text and records keep the same order. The status, the retry hint and the success of
 * the whole then follow from those counts. A call counts as successful when its exit code is 0.
 */
#include "core/tools/builtin/batch/batch_report.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"

namespace nyx::tools::builtin {

namespace {

// The order matters: an earlier key takes its room in the summary first.
constexpr std::array<std::string_view, 5> kSummaryKeys = {"status", "engine_selection_source",
                                                          "selected_engines", "engine_fallback", "artifact"};
constexpr std::size_t kSummaryEngines = 8;
constexpr std::size_t kSummaryEngineChars = 96;

// The first `chars` characters of `s`.
json::Value summary_engines(const json::Value& value) {
  json::Value out = json::Value::array();
  if (!value.is_array()) return out;
  for (const auto& e : value) {
    // Counts the names kept, so an element that is not a string is skipped without using up a
    // place.
    if (out.size() == kSummaryEngines) break;
    if (e.is_string())
      out.push_back(std::string(text::first_chars(e.get_ref<const std::string&>(), kSummaryEngineChars)));
  }
  return out;
}

// A call of "read" with the id "a" is labelled "read · a".
std::string label(const BatchInvocation& call) {
  return call.id ? fmt::format("{} · {}", call.tool, *call.id) : call.tool;
}

// Holds the size of the output but not its text, which stands in the answer. An absent id, error
// kind or metadata is written as null, so every record has the same keys.
json::Value result_record(const BatchOutcome& o) {
  const ToolResult& r = o.result;
  json::Value record = json::Value::object();
  record["index"] = o.invocation->index;
  record["id"] = o.invocation->id ? json::Value(*o.invocation->id) : json::Value();
  record["tool"] = o.invocation->tool;
  record["success"] = r.exit_code == 0;
  record["exit_code"] = r.exit_code;
  record["output_bytes"] = r.output.size();
  record["error_kind"] = r.error_kind ? r.error_kind->to_value() : json::Value();
  record["metadata"] = r.metadata ? batch_record_metadata(*r.metadata) : json::Value();
  return record;
}

}  // namespace

json::Value batch_record_metadata(const json::Value& metadata) {
  const std::size_t bytes = json::to_string(metadata).size();
  if (bytes <= kMaxBatchRecordMetadataBytes) return metadata;
  json::Value summary = {{"truncated", true}, {"original_bytes", bytes}};
  if (!metadata.is_object()) return summary;
  for (std::string_view key : kSummaryKeys) {
    auto it = metadata.find(key);
    if (it == metadata.end()) continue;
    const std::string name(key);
    summary[name] = key == "selected_engines" ? summary_engines(*it) : *it;
    // Measured with the key already in place and taken out again if too long. The loop goes on, so
    // after a "status" of 5000 characters is dropped a short "artifact" can still be kept.
    if (json::to_string(summary).size() > kMaxBatchRecordMetadataBytes) summary.erase(name);
  }
  return summary;
}

ToolOutput batch_output(const std::vector<BatchOutcome>& outcomes, std::uint64_t requested_concurrency,
                        std::uint64_t applied_concurrency) {
  // Sized once: the joined outputs of 32 full reads run to megabytes.
  std::size_t length = 256;
  // An estimate with 64 bytes for each heading and its line ends; a longer label only makes the
  // string grow.
  for (const BatchOutcome& o : outcomes) length += o.result.output.size() + o.invocation->tool.size() + 64;
  std::string text;
  text.reserve(length);
  json::Value records = json::Value::array();
  std::vector<std::size_t> failed_indices;
  std::size_t successes = 0;
  for (const BatchOutcome& o : outcomes) {
    const std::size_t index = o.invocation->index;
    // Headings count from one, while the indices in the metadata and in the retry hint count from
    // zero.
    text += fmt::format("--- [{}: {}] ---\n", index + 1, label(*o.invocation));
    if (o.result.exit_code == 0) {
      ++successes;
      text += o.result.output;
      text += "\n";
    } else {
      failed_indices.push_back(index);
      text += "ERROR: ";
      text += o.result.output;
      text += "\n\n";
    }
    records.push_back(result_record(o));
  }
  const std::size_t failures = failed_indices.size();
  // Given only for a mixed result. If the first of two calls succeeds and the second fails, the
  // hint names [1], the second call's index.
  if (successes > 0 && failures > 0) {
    text += fmt::format(
        "\nBatch completed with {} successful and {} failed item(s). Retry only failed indices [{}]; do not "
        "repeat successful items.\n",
        successes, failures, fmt::join(failed_indices, ", "));
  }
  json::Value metadata = json::Value::object();
  metadata["status"] = failures == 0 ? "complete" : successes > 0 ? "partial_failure" : "failed";
  // Tells the width that was allowed, so a batch of one call may be "parallel" if its width is
  // above 1.
  metadata["execution_mode"] = applied_concurrency > 1 ? "parallel" : "serial";
  metadata["requested_concurrency"] = requested_concurrency;
  metadata["applied_concurrency"] = applied_concurrency;
  metadata["total_count"] = outcomes.size();
  metadata["success_count"] = successes;
  metadata["failure_count"] = failures;
  metadata["failed_indices"] = failed_indices;
  metadata["results"] = std::move(records);

  ToolOutput out = ToolOutput::success_with(std::move(text));
  // The error kind is PartialFailure even though no call succeeded; its two numbers are then
  // equal.
  if (successes == 0) {
    out.success = false;
    out.error_kind = ToolErrorKind::PartialFailure{failures, outcomes.size()};
  }
  return std::move(out).with_metadata(std::move(metadata));
}

}  // namespace nyx::tools::builtin
