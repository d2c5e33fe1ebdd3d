#include "core/agent/tool_outcome.hpp"

#include "base/error.hpp"

namespace nyx::agent {

ToolExecutionError ToolExecutionError::from_exception(const std::exception_ptr& error) noexcept {
  try {
    try {
      std::rethrow_exception(error);
    } catch (const Error& e) {
      return ToolExecutionError{e.message()};
    } catch (const std::exception& e) {
      return ToolExecutionError{e.what()};
    } catch (...) {
      return ToolExecutionError{"unknown error"};
    }
  } catch (...) {
    // Copying the text ran out of memory: an empty message still fails the call.
    return ToolExecutionError{};
  }
}

}  // namespace nyx::agent
