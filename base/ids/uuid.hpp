#pragma once

#include <string>

namespace nyx::ids {

// A random (version 4) UUID in its 36-character lower-case hyphenated form,
// e.g. "1b4e28ba-2fa1-41d2-883f-0016d3cca427", from the OS-seeded CSPRNG.
std::string uuid_v4();

}  // namespace nyx::ids
