/*
 * Reduces a URL to scheme, host, port and path in one normal spelling, or gives nothing when it
 * cannot be accepted. The entry point at the end cuts the text from left to right: scheme,
 * authority, then path. The host goes through url_serialize_host, which tells IPv6 literals, IPv4
 * numbers and names apart, and the path through url_serialize_path. The helpers keep no state, and
 * a failed host or port ends the whole call. The order of the cuts matters, since characters such
 * as '@' and ':' mean something only within the authority.
 */
#include "core/tools/builtin/safe_http_source_url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/text/trim.hpp"

namespace nyx::tools::builtin {
namespace {

bool is_url_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_url_digit(char c) { return c >= '0' && c <= '9'; }
char url_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One IPv4 part: decimal, 0x hex or 0-led octal; nothing when malformed.
std::optional<std::uint64_t> url_ipv4_part(std::string_view part) {
  // An empty part, as in "1..2", is malformed. A bare "0x", however, passes as 0, because no
  // digits remain for the loop to refuse.
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (is_url_digit(c)) {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Refuses 8 and 9 in octal, so "08" is malformed and not eight.
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    // Checking after each digit keeps the value within 32 bits, so the next multiplication cannot
    // overflow the 64-bit variable.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return value;
}

// A host whose last label is a number is an IPv4 address, written in dotted
// decimal; a malformed one is refused (an empty optional inside).
std::optional<std::optional<std::string>> url_ipv4_host(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // One trailing dot is allowed: "1.2.3.4." has an empty fifth part, which is dropped.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  const std::string_view last = parts.back();
  // The all-digits test catches a last label such as "09", which is no valid octal number. It
  // still marks the host as an address, so the host is refused below and not taken for a name.
  const bool numeric_last = !last.empty() && (std::all_of(last.begin(), last.end(), is_url_digit) ||
                                              url_ipv4_part(last).has_value());
  // The outer empty optional means "not an address, treat as a name"; the inner one returned below
  // means "a bad address, refuse". Callers must keep the two apart.
  if (!numeric_last) return std::nullopt;
  if (parts.size() > 4) return std::optional<std::string>{};
  std::uint64_t address = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto value = url_ipv4_part(parts[i]);
    if (!value) return std::optional<std::string>{};
    if (i + 1 < parts.size()) {
      if (*value > 255) return std::optional<std::string>{};
      // Each part but the last fills one byte, counted from the top: part 0 is shifted by 24 bits,
      // part 1 by 16.
      address |= *value << (8 * (3 - i));
    } else {
      // The last part fills all the bytes that are left. For "127.1" there are two parts, so the
      // limit is 2^24; 127 goes to the top byte, 1 to the lower three, and the result is
      // 127.0.0.1.
      if (*value >= (std::uint64_t{1} << (8 * (5 - parts.size())))) return std::optional<std::string>{};
      address |= *value;
    }
  }
  return std::optional<std::string>{
      std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
      std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255)};
}

// Eight lower-case hex groups, the first longest run of two or more zero
// groups written as "::".
std::string url_ipv6_text(const in6_addr& addr) {
  std::uint16_t groups[8];
  for (int i = 0; i < 8; ++i)
    groups[i] = static_cast<std::uint16_t>(addr.s6_addr[2 * i] << 8 | addr.s6_addr[2 * i + 1]);
  // Starting the best length at 1 means a single zero group is never shortened.
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The strict comparison lets the first of equally long runs win: 2001:db8:0:0:1:0:0:1 becomes
    // 2001:db8::1:0:0:1.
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
      // A group before the run has already written its colon, so one more completes the "::"; at
      // the very start both are needed.
      out += i == 0 ? "::" : ":";
      // Moves to the last group of the run; the loop's own increment then steps past it.
      i += best_len - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (groups[i] >> shift) & 15;
      // Leading zeros are skipped, but the last digit is written even when zero, so a zero group
      // gives "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHexDigits[digit]);
        started = true;
      }
    }
    if (i < 7) out.push_back(':');
  }
  return out;
}

// Gives the host in its normal spelling, or nothing when it is empty, malformed or holds a refused
// character.
std::optional<std::string> url_serialize_host(std::string_view host) {
  if (host.empty()) return std::nullopt;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    // inet_pton needs a NUL-terminated string, which a view into the URL is not.
    const std::string literal(host.substr(1, host.size() - 2));
    in6_addr addr{};
    if (inet_pton(AF_INET6, literal.c_str(), &addr) != 1) return std::nullopt;
    return "[" + url_ipv6_text(addr) + "]";
  }
  std::string lowered;
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    // Non-ASCII hosts would need IDNA mapping; forbidden code points fail.
    if (u >= 0x80 || u <= 0x20 || u == 0x7F) return std::nullopt;
    if (std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) return std::nullopt;
    lowered.push_back(url_ascii_lower(c));
  }
  if (auto v4 = url_ipv4_host(lowered)) return *v4;
  return lowered;
}

// "%2e" is an escaped dot, so escaped spellings of "." and ".." are resolved like plain ones.
bool url_is_dot_segment(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool url_is_double_dot_segment(std::string_view s) {
  if (s.size() < 2) return false;
  std::string lowered;
  for (char c : s) lowered.push_back(url_ascii_lower(c));
  return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

// A '%' is copied as it stands, so an existing "%20" is not escaped twice. Bytes from 0x7F up are
// escaped one by one, giving several escapes for a multi-byte character.
void url_append_path_char(std::string& out, char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}') {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[u >> 4]);
    out.push_back(kHex[u & 15]);
  } else {
    out.push_back(c);
  }
}

// "/"-led path with dot segments resolved and unsafe bytes escaped.
std::string url_serialize_path(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  bool trailing_slash = false;
  // The bound includes path.size(), so the empty segment after a final slash is still seen: "a/"
  // gives "a" and "", written as "/a/". An empty path likewise gives "/".
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const std::string_view seg =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    const bool last = slash == std::string_view::npos;
    if (url_is_double_dot_segment(seg)) {
      // With nothing left to drop, ".." is ignored, so the path cannot climb above the root.
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end names a directory and keeps its slash: "a/b/.." gives "/a/".
      trailing_slash = last;
    } else if (url_is_dot_segment(seg)) {
      trailing_slash = last;
    } else {
      std::string escaped;
      for (char c : seg) url_append_path_char(escaped, c);
      segments.push_back(std::move(escaped));
      trailing_slash = false;
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  if (trailing_slash || out.empty()) out += "/";
  return out;
}

}  // namespace

std::optional<std::string> safe_http_source_url(std::string_view text) {
  std::string input;
  // Tabs and line breaks are removed inside the text too, before any cut is made; spaces inside
  // are kept.
  for (char c : text::trim(text)) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  const auto colon = input.find(':');
  // A colon that was found means the input is not empty, so reading input[0] is valid.
  if (colon == std::string::npos || colon == 0 || !is_url_alpha(input[0])) return std::nullopt;
  std::string scheme;
  for (char c : std::string_view(input).substr(0, colon)) {
    if (!is_url_alpha(c) && !is_url_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme.push_back(url_ascii_lower(c));
  }
  if (scheme != "http" && scheme != "https") return std::nullopt;

  std::string_view rest = std::string_view(input).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  // The authority ends at the first separator, so an '@' or ':' further on in the path or query is
  // not mistaken for part of it.
  const auto authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view after =
      authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  // The last '@' counts, so a user part that contains '@' itself is removed whole.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port;
  const auto bracket = authority.rfind(']');
  const auto port_colon = authority.rfind(':');
  // Colons within brackets belong to an IPv6 literal: "[::1]" has no port, "[::1]:8080" has one.
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  auto serialized_host = url_serialize_host(host);
  if (!serialized_host) return std::nullopt;

  std::string out = scheme + "://" + *serialized_host;
  // A colon with nothing after it is treated as no port.
  if (!port.empty()) {
    std::uint32_t number = 0;
    for (char c : port) {
      if (!is_url_digit(c)) return std::nullopt;
      number = number * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so a long run of digits is refused before the 32-bit number can
      // overflow.
      if (number > 65535) return std::nullopt;
    }
    const std::uint32_t default_port = scheme == "http" ? 80 : 443;
    // Printing the number and not the text drops leading zeros: "0081" becomes 81.
    if (number != default_port) out += ":" + std::to_string(number);
  }

  std::string path(after.substr(0, after.find_first_of("?#")));
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // A path that is not empty begins with a separator, by now "/", which is cut off because
  // url_serialize_path writes its own.
  out += url_serialize_path(path.empty() ? std::string_view() : std::string_view(path).substr(1));
  return out;
}

}  // namespace nyx::tools::builtin
