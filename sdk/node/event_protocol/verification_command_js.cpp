/*
 * Reads verification commands from JavaScript into plain structs, the array reader applying the
 * single-command reader to each element.
 */
#include "sdk/node/event_protocol/verification_command_js.hpp"

#include "sdk/node/arguments.hpp"

namespace nyx::node {

JsVerificationCommand read_verification_command(const Napi::Value& v) {
  FieldReader r(read_object(v), "VerificationCommand");
  JsVerificationCommand out;
  out.id = r.required("id", read_string);
  out.kind = r.required("kind", read_string);
  out.description = r.required("description", read_string);
  out.command = r.required("command", read_string);
  // Both optional fields stay optionals, so an omitted one can still be told from an explicit
  // false or 0.
  out.required = r.optional("required", read_bool);
  out.timeout_ms = r.optional("timeoutMs", read_u32);
  return out;
}

std::vector<JsVerificationCommand> read_verification_commands(const Napi::Value& v) {
  return read_array(v, read_verification_command);
}

}  // namespace nyx::node
