#include "base/fs/os_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace nyx::fs {

std::string os_error_text(int error_number) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be `buf`.
  const char* text = strerror_r(error_number, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, error_number);
}

}  // namespace nyx::fs
