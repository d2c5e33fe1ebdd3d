#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "async/task.hpp"
#include "web/ip_address.hpp"
#include "web/url.hpp"

namespace nyx::web {

// A host whose every address passed the address rules: the only addresses a
// direct connection to it may use.
struct ResolvedTarget {
  std::string host;                  // without IPv6 brackets
  std::vector<SocketAddress> addrs;  // sorted, no duplicates
  bool is_ip_literal = false;
};

// The addresses of (host, port), or the resolver's error text.
using LookupResult = std::variant<std::vector<SocketAddress>, std::string>;
using NameLookup = std::function<async::Awaitable<LookupResult>(std::string host, std::uint16_t port)>;

// getaddrinfo on the runtime's blocking pool.
async::Awaitable<LookupResult> system_name_lookup(std::string host, std::uint16_t port);

// validate_url_target, then the host's addresses (an IP literal as it is),
// each checked; one refused address refuses the host. Index 1: the error.
async::Awaitable<std::variant<ResolvedTarget, std::string>> resolve_public_target(
    Url url, NameLookup lookup = system_name_lookup);

}  // namespace nyx::web
