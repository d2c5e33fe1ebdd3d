/*
 * Turns partial and finished objects into JSON messages and offers them to a tool stream without
 * waiting. Partials first pass an interval check, which the closing message skips. Both are
 * offered under one mutex, which also guards the time of the last partial.
 */
#include "core/tools/builtin/generate_object/object_stream.hpp"

#include <string>

#include "base/json/writer.hpp"

namespace nyx::tools::builtin {

namespace {

json::Value object_message(const json::Value& object, bool final) {
  json::Value message = json::Value::object();
  // The limit applies to the serialized length, so the object is written out even when only its
  // size is sent.
  const std::string text = json::to_string(object);
  if (text.size() <= kMaxStreamedObjectBytes) {
    message["object_partial"] = object;
  } else {
    message["object_partial_omitted"] = true;
    message["partial_bytes"] = text.size();
  }
  message["final"] = final;
  return message;
}

}  // namespace

void ObjectStream::partial(const json::Value& object) {
  const auto now = clock_->now();
  std::lock_guard lock(mu_);
  if (last_sent_ && now - *last_sent_ < kPartialObjectInterval) return;
  // Set before the offer: a partial that a full channel drops still uses up its interval.
  last_sent_ = now;
  offer(object_message(object, false));
}

void ObjectStream::closing(const json::Value& object, llm::structured::StructuredMode mode_used,
                           std::uint8_t repair_rounds) {
  json::Value message = object_message(object, true);
  message["mode_used"] = std::string(llm::structured::name(mode_used));
  message["repair_rounds"] = repair_rounds;
  std::lock_guard lock(mu_);
  offer(std::move(message));
}

void ObjectStream::offer(json::Value message) {
  (void)tx_.try_send(ToolStreamEvent{json::to_string(message)});
}

}  // namespace nyx::tools::builtin
