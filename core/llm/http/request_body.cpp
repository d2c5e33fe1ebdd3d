/*
 * Writes the value to text once, then delegates to the text constructor.
 */
#include "core/llm/http/request_body.hpp"

#include "base/json/writer.hpp"

namespace nyx::llm::http {

RequestBody::RequestBody(const json::Value& value) : RequestBody(json::to_string(value)) {}

}  // namespace nyx::llm::http
