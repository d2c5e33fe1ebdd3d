#pragma once

// The arguments of a session request as the core takes them: the prompt,
// the caller's history (absent: the session's own) and the attachments.

#include <optional>
#include <string>
#include <vector>

#include <napi.h>

#include "core/llm/attachment.hpp"
#include "core/llm/message.hpp"

namespace nyx::node {

struct SessionRequestParts {
  std::string prompt;
  std::optional<std::vector<llm::Message>> history;
  std::vector<llm::Attachment> attachments;
};

// `prompt_or_request` is a string or a `SessionRequestOptions`; the history
// argument is read (and type-checked) in both cases but used only with a
// string. Throws JsException with the readers' messages.
SessionRequestParts read_session_request(const Napi::Value& prompt_or_request, const Napi::Value& history);
// A `SessionRequestOptions` alone.
SessionRequestParts read_session_request_object(const Napi::Value& request);
// The arguments of a `...WithAttachments` call: a prompt, an array of
// `AttachmentObject`s and an optional history.
SessionRequestParts read_attachments_request(const Napi::Value& prompt, const Napi::Value& attachments,
                                             const Napi::Value& history);

}  // namespace nyx::node
