#pragma once

#include <string_view>

#include "core/config/code_config.hpp"

namespace nyx::agent_api {

// The agent configuration from the host's source: the path of a ".qon" file
// (a leading "~/" is the home directory from HOME, else USERPROFILE) or the
// QON text itself. HCL and JSON, as files or as text, are refused with their
// own messages. Throws error::CodeError:
//   Config   "Config file not found: {}" (a ".qon" path that cannot be reached)
//   Internal "Failed to load config: {}" around the failure of reading or parsing the file
//   Config   "HCL config files are not supported in 2.0; rename the file to .qon"
//   Config   "JSON config is not supported; use QON-compatible .qon config" (text starting with "{")
//   Config   "JSON config files are not supported; use .qon"
//   Internal "Failed to parse config as QON string" around the parse failure of the text
config::CodeConfig load_code_config(std::string_view source);

}  // namespace nyx::agent_api
