/*
 * Builds a page request from the host's optional doubles: each one given is checked by
 * whole_number_option, and one left out keeps its default, so no limit means 256.
 */
#include "sdk/node/session/event_page_request.hpp"

#include "sdk/node/options/whole_number_option.hpp"

namespace nyx::node {

EventPageRequest EventPageRequest::from_numbers(std::optional<double> after_sequence,
                                                std::optional<double> limit) {
  EventPageRequest out;
  if (after_sequence) out.after_sequence = whole_number_option(*after_sequence, "afterSequence");
  if (limit) out.limit = static_cast<std::size_t>(whole_number_option(*limit, "limit"));
  return out;
}

}  // namespace nyx::node
