/*
 * Looks for a browser binary by trying candidates in order and taking the first that is an
 * executable regular file. An environment variable naming something unusable counts as unset, so
 * the search goes on to the next candidate.
 */
#include "browser/browser_status.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>

namespace nyx::browser {

namespace {

bool executable_file(const std::filesystem::path& p) {
  std::error_code ec;
  // Both checks are needed, since X_OK also succeeds on a directory that may be searched. With the
  // error code, a missing path gives false instead of an exception.
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> from_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  std::filesystem::path p(v);
  if (executable_file(p)) return p;
  return std::nullopt;
}

std::optional<std::filesystem::path> on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    const auto dir = rest.substr(0, colon);
    // Empty entries are skipped: "/a::/b" tries /a and then /b, not the current directory.
    if (!dir.empty()) {
      auto p = std::filesystem::path(dir) / name;
      if (executable_file(p)) return p;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

BrowserStatus browser_status(bool lightpanda) {
  std::optional<std::filesystem::path> found;
  if (lightpanda) {
    found = from_env("NYX_LIGHTPANDA_PATH");
    if (!found) found = on_path("lightpanda");
  } else {
    found = from_env("NYX_CHROME_PATH");
    if (!found) found = from_env("CHROME_PATH");
    constexpr std::array<std::string_view, 6> kSystem = {
        "/usr/bin/chromium",      "/usr/bin/chromium-browser",
        "/usr/bin/google-chrome", "/usr/bin/google-chrome-stable",
        "/snap/bin/chromium",     "/opt/google/chrome/chrome"};
    for (auto p : kSystem) {
      // Keeps a path from the environment ahead of the system locations.
      if (found) break;
      if (executable_file(p)) found = std::filesystem::path(p);
    }
  }
  return {found.has_value(), found};
}

}  // namespace nyx::browser
