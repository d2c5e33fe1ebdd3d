#pragma once

#include <filesystem>

namespace nyx::testing {

// The checkout the tests were built from, where their fixture files live:
// NYX_SOURCE_DIR when it is set (ctest sets it), else the source directory
// the build was configured with, so a test binary started by hand from any
// directory still finds them.
std::filesystem::path source_root();

}  // namespace nyx::testing
