#pragma once

#include <exception>
#include <string>

namespace nyx::ordered_parallel {

// The text of what a branch threw: what() of a std::exception, a thrown
// std::string or C string as it is, "unknown panic payload" for anything else
// (and for no exception at all).
std::string panic_payload_to_string(const std::exception_ptr& payload);

}  // namespace nyx::ordered_parallel
