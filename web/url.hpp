#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace nyx::web {

// A URL as browsers parse and write it, for what the web tools need: the
// special schemes http, https, ws, wss and ftp in full (credentials, hosts
// with IPv4 shorthand, IPv6 and international names, ports, dot segments,
// the percent-encode sets), other schemes kept as written after their colon.
// file URLs are read as far as scheme and host go.
struct Url {
  std::string scheme;    // lower case
  std::string username;  // percent-encoded
  std::string password;
  std::optional<std::string> host;      // serialised: "h", "1.2.3.4", "[::1]"; absent for opaque URLs
  std::optional<std::uint16_t> port;    // absent when none or the scheme's default
  std::string path;                     // "/a/b" for special URLs; the rest as written otherwise
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // An absolute URL, or a reference resolved against `base`. The error is a
  // short reason ("relative URL without a base", "invalid port number", ...).
  static std::variant<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

  std::string serialize() const;
  bool is_special() const;
  std::optional<std::uint16_t> port_or_default() const;
  // False where a URL has no place for a user name or password (no host,
  // empty host, file): the setters then change nothing.
  bool can_have_credentials() const;
  void set_username(std::string_view value);  // percent-encodes
  void clear_password() {
    if (can_have_credentials()) password.clear();
  }
};

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded, both ways ("+" is a space, pairs
// decoded as UTF-8 with replacement characters; "key" reads as "key=").
FormPairs parse_form_urlencoded(std::string_view query);
std::string serialize_form_urlencoded(const FormPairs& pairs);

}  // namespace nyx::web
