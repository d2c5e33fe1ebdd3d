#pragma once

// The cursor and size of one page of a run's events, as the host gives them.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace nyx::node {

inline constexpr std::size_t kDefaultEventPageLimit = 256;

struct EventPageRequest {
  std::optional<std::uint64_t> after_sequence;  // the page starts after it; from the first event without
  std::size_t limit = kDefaultEventPageLimit;   // no upper bound; 0 gives an empty page

  // Each number present must be whole, not negative and at most 2^53 - 1:
  // otherwise JsException "afterSequence must be a non-negative integer"
  // (checked first) or "limit must be a non-negative integer".
  static EventPageRequest from_numbers(std::optional<double> after_sequence, std::optional<double> limit);
};

}  // namespace nyx::node
