#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace nyx::search {

enum class SearchErrorKind {
  NoEngines,
  EmptyQuery,
  InvalidProxy,
  Network,
  Timeout,
  HttpStatus,
  RateLimited,
  Parse,
  Browser,
};

// "no_engines", "network", "timeout", ...: the keys of the metrics' counts.
std::string_view search_error_kind_name(SearchErrorKind kind);

// A failure of the search or of one engine's request.
class SearchError : public Error {
 public:
  SearchError(SearchErrorKind kind, std::string message) : Error(std::move(message)), kind_(kind) {}

  SearchErrorKind kind() const { return kind_; }
  // Worth another try later: network trouble, time-outs, rate limits, 5xx.
  bool transient() const;
  void set_transient(bool transient) { transient_override_ = transient ? 1 : 0; }

 private:
  SearchErrorKind kind_;
  int transient_override_ = -1;
};

}  // namespace nyx::search
