#pragma once

#include <string_view>

namespace nyx::fs {

// Writes all of `data` to `fd`, retrying short and interrupted writes: 0, or
// the errno of the write that failed.
int write_all(int fd, std::string_view data);

}  // namespace nyx::fs
