#pragma once

#include "base/error.hpp"

namespace nyx::agent {

// How work of a run ends when the run's token stops it.
inline nyx::Error operation_cancelled_by_user() { return nyx::Error("Operation cancelled by user"); }
// How a streamed model call ends when the caller's own token stops its opening.
inline nyx::Error operation_cancelled_by_caller() { return nyx::Error("Operation cancelled by caller"); }

}  // namespace nyx::agent
