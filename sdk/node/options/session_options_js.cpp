#include "sdk/node/options/session_options_js.hpp"

#include "sdk/node/arguments.hpp"

namespace nyx::node {

std::optional<JsSessionOptions> read_session_options(const Napi::Value& v) {
  if (v.IsUndefined()) return std::nullopt;
  read_object(v);
  return JsSessionOptions{};
}

}  // namespace nyx::node
