/*
 * Puts a tool's result into the history as a message and picks a verification report out of the
 * tool's metadata, without letting a bad report disturb the call.
 */
#include "core/agent/tool_result_message.hpp"

#include <exception>
#include <utility>

#include "base/log.hpp"
#include "core/llm/message.hpp"

namespace nyx::agent {
namespace {
constexpr std::string_view kLogTarget = "nyx_code_core::agent::tool_result_runtime";
}  // namespace

void push_tool_result_message(ExecutionLoopState& state, std::string tool_call_id, std::string content,
                              bool is_error, std::vector<llm::Attachment> images) {
  if (images.empty()) {
    state.messages.push_back(
        llm::Message::tool_result(std::move(tool_call_id), std::move(content), is_error));
    return;
  }
  state.messages.push_back(
      llm::Message::tool_result_with_images(std::move(tool_call_id), std::move(content), images, is_error));
}

void collect_verification_report(std::vector<verification::VerificationReport>& reports,
                                 const std::optional<json::Value>& metadata) {
  // Missing metadata, metadata that is not an object and an absent member are ordinary cases and
  // return without a log line.
  if (!metadata || !metadata->is_object()) return;
  auto member = metadata->find("verification_report");
  if (member == metadata->end()) return;
  // Parsing throws on a malformed report before push_back runs, so `reports` stays as it was and
  // the caller carries on.
  try {
    reports.push_back(verification::VerificationReport::from_json(json::Value(*member)));
  } catch (const std::exception& e) {
    NYX_LOG(Warn, kLogTarget, "Ignoring malformed verification_report tool metadata",
            {"error", std::string(e.what())});
  }
}

}  // namespace nyx::agent
