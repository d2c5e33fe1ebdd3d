#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nyx::store {

// The file stem of a record key in the file store: "id_" and the key's bytes
// in URL-safe base64 without padding, so any key gives a name of safe
// characters and two keys never share one ("abc" -> "id_YWJj"). A key too
// long for that name to fit a file name (185 bytes and more) is named
// "sha256_" and the hex digest of its bytes instead.
std::string key_file_stem(std::string_view key);

// The key an "id_" stem names: canonical unpadded URL-safe base64, whatever
// bytes it decodes to; nothing for any other name, digest names included.
std::optional<std::string> key_from_file_stem(std::string_view stem);

// Whether a stem names its key by digest: the key is only inside the document.
bool is_digest_file_stem(std::string_view stem);

// A key as a JSON document holds it: bytes that are not UTF-8 read back as
// U+FFFD, so a stored id is compared with this form of the requested one.
std::string key_as_stored(std::string_view key);

}  // namespace nyx::store
