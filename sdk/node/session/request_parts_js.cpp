/*
 * Reads the JavaScript arguments of a session request into one SessionRequestParts, whether they
 * come as a prompt, a request object or a prompt with attachments. The small readers are passed to
 * FieldReader and read_array, which apply them to fields and elements, so a wrong type throws
 * before any parts are returned.
 */
#include "sdk/node/session/request_parts_js.hpp"

#include <utility>

#include "sdk/node/arguments.hpp"
#include "sdk/node/event_protocol/message_object_js.hpp"

namespace nyx::node {

namespace {

std::string read_buffer_bytes(const Napi::Value& v) {
  if (!v.IsBuffer()) {
    throw JsException(std::string(kInvalidArg),
                      std::string("Expected a Buffer, found ") + std::string(js_type_name(v)));
  }
  auto buffer = v.As<Napi::Buffer<char>>();
  // Copies by explicit length, so zero bytes inside binary data are kept and the result does not
  // depend on the Buffer staying alive.
  return std::string(buffer.Data(), buffer.Length());
}

llm::Attachment read_attachment(const Napi::Value& v) {
  FieldReader fields(read_object(v), "AttachmentObject");
  llm::Attachment attachment;
  attachment.data = fields.required("data", read_buffer_bytes);
  attachment.media_type = fields.required("mediaType", read_string);
  return attachment;
}

std::vector<llm::Attachment> read_attachments(const Napi::Value& v) { return read_array(v, read_attachment); }

std::optional<std::vector<llm::Message>> read_optional_history(const Napi::Value& v) {
  return read_optional_argument(v, read_history);
}

}  // namespace

SessionRequestParts read_session_request_object(const Napi::Value& request) {
  FieldReader fields(read_object(request), "SessionRequestOptions");
  SessionRequestParts parts;
  parts.prompt = fields.required("prompt", read_string);
  parts.history = fields.optional("history", read_history);
  // Absent attachments and an empty array both end as an empty vector; history stays optional
  // because there an absent value differs from an empty list.
  if (auto attachments = fields.optional("attachments", read_attachments))
    parts.attachments = std::move(*attachments);
  return parts;
}

SessionRequestParts read_session_request(const Napi::Value& prompt_or_request, const Napi::Value& history) {
  auto first = read_string_or(prompt_or_request, "SessionRequestOptions",
                              [](Napi::Object o) { return read_session_request_object(o); });
  auto given_history = read_optional_history(history);
  // The separate history is dropped even when the object has none: `{prompt: "a"}` with a
  // one-message history argument gives parts without history.
  if (auto* request = std::get_if<SessionRequestParts>(&first)) return std::move(*request);
  return SessionRequestParts{std::get<std::string>(std::move(first)), std::move(given_history), {}};
}

SessionRequestParts read_attachments_request(const Napi::Value& prompt, const Napi::Value& attachments,
                                             const Napi::Value& history) {
  SessionRequestParts parts;
  parts.prompt = read_string(prompt);
  parts.attachments = read_attachments(attachments);
  parts.history = read_optional_history(history);
  return parts;
}

}  // namespace nyx::node
