#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nyx::web {

// An IPv4 or IPv6 address; IPv4 keeps its four bytes at the front.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress v4_from(std::uint32_t value);
  std::uint32_t v4_value() const;  // the IPv4 value, or the last 32 bits of an IPv6 address

  // Strict dotted decimal ("1.2.3.4") or an IPv6 text without brackets.
  static std::optional<IpAddress> parse(std::string_view text);

  // IPv4 dotted; IPv6 compressed (RFC 5952), an IPv4-mapped address with its
  // last 32 bits dotted ("::ffff:10.0.0.1") and every other form in hex
  // ("::a00:1"), unlike inet_ntop.
  std::string display() const;

  // All IPv4 before all IPv6, then by the bytes.
  friend std::strong_ordering operator<=>(const IpAddress&, const IpAddress&) = default;
};

struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;

  // "1.2.3.4:80", "[::1]:80".
  std::string display() const;
  friend std::strong_ordering operator<=>(const SocketAddress&, const SocketAddress&) = default;
};

// Eight lower-case hex groups, the first longest run of two or more zero
// groups written as "::" (the form URLs carry, without brackets).
std::string ipv6_compressed(const std::array<std::uint8_t, 16>& bytes);

// This network, private, shared, loopback, link-local, protocol, documentation,
// 6to4 relay, benchmarking, multicast, reserved and broadcast ranges.
bool is_forbidden_ipv4(std::uint32_t address);
// IPv4 by the table above; IPv6 by its own ranges, its compatible and mapped
// forms judged on their last 32 bits.
bool is_forbidden_ip(const IpAddress& address);

}  // namespace nyx::web
