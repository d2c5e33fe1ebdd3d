/*
 * Turns a URL into the list of addresses a connection may use, or an error text. The URL is
 * validated first, then its host is either read as an IP literal or passed to the lookup function,
 * and both routes meet in the same sorting and range check. The lookup is a parameter, with
 * system_name_lookup as the default, so callers can supply another resolver.
 */
#include "web/resolve_public_target.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "async/runtime.hpp"
#include "web/url_rules.hpp"

namespace nyx::web {

async::Awaitable<LookupResult> system_name_lookup(std::string host, std::uint16_t port) {
  co_return co_await async::spawn_blocking([host = std::move(host), port]() -> LookupResult {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) return std::string(gai_strerror(rc));
    // Ownership is taken only after success, since the list is valid only then; it is freed on
    // every way out, including a throwing push_back.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
    std::vector<SocketAddress> out;
    for (const addrinfo* a = found; a; a = a->ai_next) {
      SocketAddress s;
      if (a->ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        // The resolver's address and port are in network byte order, while v4_from expects host
        // order. IPv6 bytes already have the stored order and are copied as they are.
        s.ip = IpAddress::v4_from(ntohl(in->sin_addr.s_addr));
        s.port = ntohs(in->sin_port);
      } else if (a->ai_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
        s.ip.v6 = true;
        std::memcpy(s.ip.bytes.data(), in6->sin6_addr.s6_addr, 16);
        s.port = ntohs(in6->sin6_port);
      } else {
        continue;
      }
      out.push_back(s);
    }
    return out;
  });
}

async::Awaitable<std::variant<ResolvedTarget, std::string>> resolve_public_target(Url url,
                                                                                  NameLookup lookup) {
  using Result = std::variant<ResolvedTarget, std::string>;
  if (auto error = validate_url_target(url)) co_return Result(std::in_place_index<1>, *error);
  const std::string host(bare_host(*url.host));
  const auto port = url.port_or_default();
  if (!port) co_return Result(std::in_place_index<1>, "URL must include a valid port");

  ResolvedTarget target;
  target.host = host;
  if (auto literal = IpAddress::parse(host)) {
    target.is_ip_literal = true;
    target.addrs.push_back({*literal, *port});
  } else {
    auto found = co_await lookup(host, *port);
    if (found.index() == 1) {
      co_return Result(std::in_place_index<1>,
                       "Failed to resolve URL host " + host + ": " + std::get<1>(found));
    }
    target.addrs = std::move(std::get<0>(found));
  }
  std::sort(target.addrs.begin(), target.addrs.end());
  // std::unique removes only neighbouring duplicates, so the sort above must come first.
  target.addrs.erase(std::unique(target.addrs.begin(), target.addrs.end()), target.addrs.end());
  if (target.addrs.empty())
    co_return Result(std::in_place_index<1>, "URL host did not resolve to an address: " + host);
  // The whole list is checked before anything is returned, so a host with one public and one
  // private address fails instead of losing just the private one.
  for (const auto& a : target.addrs) {
    if (is_forbidden_ip(a.ip)) {
      co_return Result(
          std::in_place_index<1>,
          "URL host " + host + " resolves to a non-public address and was blocked: " + a.ip.display());
    }
  }
  co_return Result(std::in_place_index<0>, std::move(target));
}

}  // namespace nyx::web
