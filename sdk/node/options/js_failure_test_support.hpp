#pragma once

#include <string>

#include <gtest/gtest.h>

#include "sdk/node/js_failure.hpp"

namespace nyx::node::test {

// "{status}: {reason}" of the failure `body` raises, or "no error".
template <class F>
std::string failure_of(F body) {
  try {
    body();
    return "no error";
  } catch (const JsException& e) {
    return e.failure().status + ": " + e.failure().reason;
  }
}

// The reason of the "GenericFailure" `body` raises (another status fails the
// test), or "no error".
template <class F>
std::string generic_failure_reason_of(F body) {
  try {
    body();
  } catch (const JsException& e) {
    EXPECT_EQ(e.failure().status, kGenericFailure);
    return e.failure().reason;
  }
  return "no error";
}

}  // namespace nyx::node::test
