#pragma once

#include <string>
#include <string_view>

namespace nyx::fs {

// An id made safe to use as one file name: "/" and "\" become "_", then each
// ".." (from the left, no overlaps) "_": "a/b" -> "a_b", "../x" -> "__x",
// "a...b" -> "a_.b". Stored files are named this way, so it must not change.
std::string flattened_name(std::string_view id);

}  // namespace nyx::fs
