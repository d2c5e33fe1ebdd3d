#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "async/process.hpp"
#include "async/task.hpp"

namespace nyx::web {

// The first non-blank of HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy,
// trimmed.
std::optional<std::string> explicit_web_proxy_from_env();

// The proxy of the system's network settings (`scutil --proxy`, under
// 750 ms); only macOS has them, so elsewhere nothing at once.
async::Awaitable<std::optional<std::string>> system_web_proxy();

// The command's output once it exits within `limit`; nothing when it cannot
// start, fails to be waited for or runs over (it is then killed).
async::Awaitable<std::optional<async::ProcessOutput>> command_output_with_timeout(
    async::ProcessOptions command, std::chrono::milliseconds limit);

// "http://host:port" of the enabled HTTPS (else HTTP) proxy in the text
// `scutil --proxy` prints; nothing when it is off or incomplete.
std::optional<std::string> parse_macos_proxy(std::string_view text);

}  // namespace nyx::web
