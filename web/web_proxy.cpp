/*
 * Finds a web proxy address from two sources: environment variables, read directly, and the macOS
 * network settings, read by running a command. On macOS, system_web_proxy awaits the time-limited
 * command runner, and its decoded output goes to the parser, which scans the text afresh for each
 * key it needs. Failure at any of these steps ends as an empty optional, so a caller sees no proxy
 * rather than an nyx::Error from the command.
 */
#include "web/web_proxy.hpp"

#include <cstdlib>
#include <exception>

#include "base/error.hpp"
#include "base/text/lossy_decode.hpp"
#include "base/text/parse_decimal.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"

namespace nyx::web {

std::optional<std::string> explicit_web_proxy_from_env() {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    const char* value = std::getenv(name);
    // An unset, badly encoded or blank variable doesn't end the search; the next name gets its
    // turn.
    if (!value || !text::is_valid_utf8(value)) continue;
    const auto trimmed = text::trim(value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

async::Awaitable<std::optional<async::ProcessOutput>> command_output_with_timeout(
    async::ProcessOptions command, std::chrono::milliseconds limit) {
  // These assignments override whatever the caller put in the same fields, so the limit argument
  // wins over a timeout already set in command.
  command.stdin_data.reset();
  command.timeout = limit;
  command.kill_grace = std::chrono::milliseconds(0);
  std::optional<async::ProcessOutput> output;
  try {
    output = co_await async::run_process(std::move(command));
  } catch (const nyx::Error&) {
    co_return std::nullopt;  // could not start
  }
  // Output gathered before a timeout is dropped. A command that exits with a failure status still
  // returns its output, which is why system_web_proxy checks success() as well.
  if (output->timed_out) co_return std::nullopt;
  co_return output;
}

async::Awaitable<std::optional<std::string>> system_web_proxy() {
#if defined(__APPLE__)
  async::ProcessOptions command;
  command.argv = {"scutil", "--proxy"};
  auto output = co_await command_output_with_timeout(std::move(command), std::chrono::milliseconds(750));
  if (!output || !output->success()) co_return std::nullopt;
  co_return parse_macos_proxy(text::from_utf8_lossy(output->stdout_data));
#else
  co_return std::nullopt;
#endif
}

namespace {

// Returns the value of the first line whose whole trimmed key matches, so "HTTPEnable" can't match
// "HTTPSEnable". The view points into text and must not outlive it.
std::optional<std::string_view> lookup(std::string_view text, std::string_view key) {
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      if (text::trim(line.substr(0, colon)) == key) return text::trim(line.substr(colon + 1));
    }
    // After a last line without a newline, end is text.size(), so start passes it and the loop
    // stops.
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_macos_proxy(std::string_view text) {
  std::string_view host_key, port_key;
  // A missing key gives nullopt, which never equals "1". Once HTTPS is chosen, a missing host or
  // port gives nothing; the HTTP keys aren't tried.
  if (lookup(text, "HTTPSEnable") == "1") {
    host_key = "HTTPSProxy";
    port_key = "HTTPSPort";
  } else if (lookup(text, "HTTPEnable") == "1") {
    host_key = "HTTPProxy";
    port_key = "HTTPPort";
  } else {
    return std::nullopt;
  }
  const auto host = lookup(text, host_key);
  if (!host) return std::nullopt;
  const auto port_text = lookup(text, port_key);
  if (!port_text) return std::nullopt;
  const auto port = text::parse_decimal_u64(*port_text);
  if (!port || *port > 65535) return std::nullopt;
  // Printing the parsed number normalizes the port: "+8080" comes out as 8080.
  return "http://" + std::string(*host) + ":" + std::to_string(*port);
}

}  // namespace nyx::web
