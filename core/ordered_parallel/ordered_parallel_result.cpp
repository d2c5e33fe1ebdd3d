/*
 * Writes a branch error as one line, with a prefix chosen by its kind in front of the stored text.
 */
#include "core/ordered_parallel/ordered_parallel_result.hpp"

#include <fmt/format.h>

namespace nyx::ordered_parallel {

std::string OrderedParallelError::to_string() const {
  return kind_ == Kind::Panicked ? fmt::format("parallel branch panicked: {}", text_)
                                 : fmt::format("parallel branch join failed: {}", text_);
}

}  // namespace nyx::ordered_parallel
