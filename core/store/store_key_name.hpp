#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nyx::store {

// The file stem of a record key in the file store: "id_" and the key's bytes
// in URL-safe base64 without padding, so any key gives a name of safe
// characters and two keys never share one ("abc" -> "id_YWJj").
std::string key_file_stem(std::string_view key);

// The key a stem names: "id_" followed by canonical unpadded URL-safe base64
// of valid UTF-8; nothing for any other name.
std::optional<std::string> key_from_file_stem(std::string_view stem);

}  // namespace nyx::store
