#pragma once

#include <filesystem>
#include <optional>

namespace nyx::browser {

struct BrowserStatus {
  bool available = false;
  std::optional<std::filesystem::path> executable;
};

// Where a usable browser is: for Chrome the environment's NYX_CHROME_PATH or
// CHROME_PATH, then the usual system locations (Debian's /usr/bin/chromium
// among them); for Lightpanda NYX_LIGHTPANDA_PATH, then the PATH.
BrowserStatus browser_status(bool lightpanda);

}  // namespace nyx::browser
