#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "testing/http_server.hpp"
#include "testing/llm/provider_fixture.hpp"
#include "testing/llm/received_events.hpp"

namespace nyx::testing {

// Reads `transcript` under every framing: `read` serves the given response and
// returns what the stream gave out. The first reading goes to `check`; every
// other one must give the same events, whatever the framing.
template <class Read, class Check>
void check_every_framing(std::string_view name, std::string_view transcript, Read read, Check check) {
  std::optional<ReceivedEvents> first;
  for (auto& framing : framings(transcript)) {
    SCOPED_TRACE(std::string(name) + ", " + framing.name);
    const ReceivedEvents r = read(std::move(framing.response));
    if (!first) {
      check(r);
      first = r;
    } else {
      EXPECT_EQ(untimed(r.events), untimed(first->events));
    }
  }
}

}  // namespace nyx::testing
