#pragma once

#include <string>
#include <string_view>

namespace nyx::fs {

// The name of a temporary file beside `name`, "{name}.{ns}.{pid}.{n}.tmp":
// the counter keeps threads of this process apart, pid and time other
// processes and earlier runs. Cut to fit the 255-byte name limit.
std::string temp_name_for(std::string_view name);

}  // namespace nyx::fs
