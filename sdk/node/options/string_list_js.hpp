#pragma once

#include <string>
#include <vector>

#include <napi.h>

#include "sdk/node/arguments.hpp"

namespace nyx::node {

// An array of strings, read element by element.
inline std::vector<std::string> read_string_list(const Napi::Value& v) { return read_array(v, read_string); }

}  // namespace nyx::node
