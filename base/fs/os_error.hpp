#pragma once

#include <string>

namespace nyx::fs {

// The text of an operating-system error number as messages show it:
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace nyx::fs
