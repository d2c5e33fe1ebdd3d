#pragma once

#include <exception>
#include <string_view>

namespace nyx::retry {

// Whether a failure looks like a passing network problem (a time-out, a
// refused or reset connection, a broken stream, ...), judged by the text of
// the error and of every cause it wraps, compared without regard to case.
bool is_transient_error(std::string_view text);
bool is_transient_error(const std::exception& error);
bool is_transient_error(const std::exception_ptr& error);

}  // namespace nyx::retry
