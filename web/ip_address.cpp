/*
 * Parses, prints and classifies IP addresses. IPv4 logic works on one 32-bit number in host byte
 * order, which v4_from and v4_value convert to and from the byte array, while IPv6 logic reads the
 * sixteen bytes directly. The same IPv4 range table also judges IPv6 addresses that merely wrap an
 * IPv4 one.
 */
#include "web/ip_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

namespace nyx::web {

// The most significant byte goes first, so 0x01020304 is stored as 1, 2, 3, 4 and sorts in numeric
// order. The other twelve bytes stay zero, which the defaulted comparison relies on to find equal
// addresses equal.
IpAddress IpAddress::v4_from(std::uint32_t value) {
  IpAddress a;
  a.bytes[0] = static_cast<std::uint8_t>(value >> 24);
  a.bytes[1] = static_cast<std::uint8_t>(value >> 16);
  a.bytes[2] = static_cast<std::uint8_t>(value >> 8);
  a.bytes[3] = static_cast<std::uint8_t>(value);
  return a;
}

std::uint32_t IpAddress::v4_value() const {
  const std::size_t at = v6 ? 12 : 0;
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
}

namespace {

std::optional<std::uint32_t> parse_dotted(std::string_view text) {
  std::uint32_t value = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    const std::size_t start = i;
    std::uint32_t part = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      part = part * 10 + static_cast<std::uint32_t>(text[i] - '0');
      // The length test runs before i advances, so a fourth digit is refused even when the value
      // is still small, as in 0001. It also keeps part far from overflow.
      if (part > 255 || i - start >= 3) return std::nullopt;
      ++i;
    }
    // An empty part or a leading zero is refused: 0 passes, 01 does not, so no octal reading can
    // arise.
    if (i == start || (i - start > 1 && text[start] == '0')) return std::nullopt;
    value = value << 8 | part;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  return value;
}

std::string dotted(std::uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (auto v4 = parse_dotted(text)) return v4_from(*v4);
  // 45 characters is the longest IPv6 text, six full hex groups followed by a full dotted IPv4
  // tail.
  if (text.find(':') == std::string_view::npos || text.size() > 45) return std::nullopt;
  const std::string copy(text);
  in6_addr addr{};
  if (inet_pton(AF_INET6, copy.c_str(), &addr) != 1) return std::nullopt;
  IpAddress a;
  a.v6 = true;
  std::copy(std::begin(addr.s6_addr), std::end(addr.s6_addr), a.bytes.begin());
  return a;
}

std::string ipv6_compressed(const std::array<std::uint8_t, 16>& bytes) {
  std::uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // Starting at length 1 means a lone zero group is never compressed, and the strict comparison
  // below keeps the first of equally long runs.
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The group before the run has already written its colon, so one more completes the pair;
      // only a run at the very start needs both. 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1,
      // and the loop resumes at group 4.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (groups[i] >> shift) & 15;
      // Leading zeros are skipped, but the last digit is written regardless, so a zero group
      // outside the run prints as 0.
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHexDigits[digit]);
        started = true;
      }
    }
    if (i < 7) out.push_back(':');
  }
  return out;
}

namespace {

bool first_bytes_zero(const std::array<std::uint8_t, 16>& b, std::size_t n) {
  return std::all_of(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n),
                     [](std::uint8_t x) { return x == 0; });
}

bool is_v4_mapped(const IpAddress& a) {
  return a.v6 && first_bytes_zero(a.bytes, 10) && a.bytes[10] == 0xff && a.bytes[11] == 0xff;
}

}  // namespace

std::string IpAddress::display() const {
  if (!v6) return dotted(v4_value());
  if (is_v4_mapped(*this)) return "::ffff:" + dotted(v4_value());
  return ipv6_compressed(bytes);
}

std::string SocketAddress::display() const {
  return (ip.v6 ? "[" + ip.display() + "]" : ip.display()) + ":" + std::to_string(port);
}

bool is_forbidden_ipv4(std::uint32_t a) {
  const unsigned o1 = a >> 24, o2 = (a >> 16) & 255, o3 = (a >> 8) & 255;
  // The bound of 224 takes in multicast, reserved and broadcast addresses in one test.
  if (o1 == 0 || o1 == 10 || o1 == 127 || o1 >= 224) return true;
  if (o1 == 100 && o2 >= 64 && o2 <= 127) return true;
  if (o1 == 169 && o2 == 254) return true;
  if (o1 == 172 && o2 >= 16 && o2 <= 31) return true;
  if (o1 == 192 && o2 == 0 && (o3 == 0 || o3 == 2)) return true;
  if (o1 == 192 && o2 == 88 && o3 == 99) return true;
  if (o1 == 192 && o2 == 168) return true;
  if (o1 == 198 && (o2 == 18 || o2 == 19)) return true;
  if (o1 == 198 && o2 == 51 && o3 == 100) return true;
  if (o1 == 203 && o2 == 0 && o3 == 113) return true;
  return false;
}

bool is_forbidden_ip(const IpAddress& address) {
  if (!address.v6) return is_forbidden_ipv4(address.v4_value());
  const auto& b = address.bytes;
  if (first_bytes_zero(b, 12) || is_v4_mapped(address)) return is_forbidden_ipv4(address.v4_value());
  const unsigned g[4] = {static_cast<unsigned>(b[0] << 8 | b[1]), static_cast<unsigned>(b[2] << 8 | b[3]),
                         static_cast<unsigned>(b[4] << 8 | b[5]), static_cast<unsigned>(b[6] << 8 | b[7])};
  if (b[0] == 0xff) return true;
  // The mask ignores the lowest bit, so fc and fd, the two halves of the unique local range, both
  // match.
  if ((b[0] & 0xfe) == 0xfc) return true;
  if (g[0] >= 0xfe80 && g[0] <= 0xfeff) return true;
  // This NAT64 prefix and the 6to4 prefix 2002 below can carry an IPv4 address inside. That
  // address is not unpacked and judged; the whole prefix is refused.
  if (g[0] == 0x0064 && g[1] == 0xff9b) return true;
  if (g[0] == 0x2002) return true;
  if (g[0] == 0x2001 && (g[1] == 0 || g[1] == 0x0db8)) return true;
  if (g[0] == 0x0100 && g[1] == 0 && g[2] == 0 && g[3] == 0) return true;
  if (g[0] >= 0x3ff0 && g[0] <= 0x3fff) return true;
  return false;
}

}  // namespace nyx::web
