/*
 * Gives each error kind its metrics key and decides whether a failure is transient, looking first
 * at an explicit override and then at the kind.
 */
#include "search/search_error.hpp"

namespace nyx::search {

std::string_view search_error_kind_name(SearchErrorKind kind) {
  switch (kind) {
    case SearchErrorKind::NoEngines: return "no_engines";
    case SearchErrorKind::EmptyQuery: return "empty_query";
    case SearchErrorKind::InvalidProxy: return "invalid_proxy";
    case SearchErrorKind::Network: return "network";
    case SearchErrorKind::Timeout: return "timeout";
    case SearchErrorKind::HttpStatus: return "http_status";
    case SearchErrorKind::RateLimited: return "rate_limited";
    case SearchErrorKind::Parse: return "parse";
    case SearchErrorKind::Browser: return "browser";
  }
  // Reached only by a value outside the enumerators, each of which returns above.
  return "unknown";
}

bool SearchError::transient() const {
  // -1 means no override. An HttpStatus error is permanent by default, so a 503 needs
  // set_transient(true) to count as transient.
  if (transient_override_ >= 0) return transient_override_ == 1;
  switch (kind_) {
    case SearchErrorKind::Network:
    case SearchErrorKind::Timeout:
    case SearchErrorKind::RateLimited:
    case SearchErrorKind::Browser: return true;
    default: return false;
  }
}

}  // namespace nyx::search
