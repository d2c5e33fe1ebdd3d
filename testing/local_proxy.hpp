#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "testing/temp_dir.hpp"

namespace nyx::testing {

// A real HTTP proxy (tinyproxy) on a free loopback port, run in the
// foreground as a child process (async/process.hpp) for the lifetime of the
// object. It forwards plain requests (adding a Via header) and tunnels CONNECT.
class LocalProxy {
 public:
  struct Options {
    // Require these credentials (Proxy-Authorization: Basic).
    std::optional<std::pair<std::string, std::string>> basic_auth;
    // Forward every request to the HTTP proxy on this loopback port instead
    // of the origin (so names that do not resolve can be served by a test
    // server that takes absolute-form requests).
    std::optional<std::uint16_t> upstream_port;
  };

  LocalProxy();
  explicit LocalProxy(Options options);
  ~LocalProxy();
  LocalProxy(const LocalProxy&) = delete;
  LocalProxy& operator=(const LocalProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT".
  std::string url() const;
  // The proxy's log so far (one line per event; requests are logged at Info).
  std::string log() const;

 private:
  struct Running;

  void stop();

  TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Running> running_;
};

}  // namespace nyx::testing
