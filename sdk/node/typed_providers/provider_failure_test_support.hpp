#pragma once

#include <string>

#include "sdk/node/js_failure.hpp"

namespace nyx::node::test {

// "{status}: {reason}" of the failure `body` raises, or "no error".
template <class F>
std::string provider_failure_of(F body) {
  try {
    body();
    return "no error";
  } catch (const JsException& e) {
    return e.failure().status + ": " + e.failure().reason;
  }
}

}  // namespace nyx::node::test
