/*
 * Parses, resolves and serialises URLs much as browsers do, and converts form-encoded pairs.
 * Url::parse cleans the input, looks for a scheme and picks a route: resolve_special for
 * references, read_authority when a host follows, read_tail for path, query and fragment.
 * Components are stored already percent-encoded, so serialize only joins them. Helpers report
 * errors as text and may leave a Url half filled; done() then returns the error in its place.
 */
#include "web/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <string>

#include "base/text/hex_digit.hpp"
#include "base/text/lossy_decode.hpp"
#include "web/ip_address.hpp"

namespace nyx::web {
namespace {

using Set = bool (*)(unsigned char);

// The encode sets build on one another: each names the bytes that must be escaped in one
// component. No set contains the percent sign, so an existing escape such as %20 passes through
// unchanged and is not encoded twice.
bool c0_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool fragment_set(unsigned char c) {
  return c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool query_set(unsigned char c) {
  return c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
// Special schemes also escape the apostrophe in queries, which read_tail selects by scheme.
bool special_query_set(unsigned char c) { return query_set(c) || c == '\''; }
bool path_set(unsigned char c) { return query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
bool userinfo_set(unsigned char c) {
  return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '^' || c == '|';
}

void encode_into(std::string& out, std::string_view text, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (set(c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

std::string encode(std::string_view text, Set set) {
  std::string out;
  encode_into(out, text, set);
  return out;
}

// A percent sign without two hex digits after it is kept literally, so decoding never fails: a%2Fb
// gives a/b, while 100% stays 100%. The result may hold any byte, including zero or invalid UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && text::hex_value(text[i + 1]) >= 0 &&
        text::hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(text::hex_value(text[i + 1]) * 16 + text::hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_slash(char c) { return c == '/' || c == '\\'; }

// Returns nothing for file and for schemes outside this list, which therefore have no port unless
// one is written.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// One IPv4 part: decimal, 0x hex or 0-led octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  // The prefix decides the base: 0x10 is 16, 010 is 8, and 08 is refused because 8 is not an octal
  // digit. A bare 0x leaves no digits and counts as 0.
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
    if (is_digit(c)) {
      digit = c - '0';
    } else if (base == 16 && text::hex_value(c) >= 0) {
      digit = text::hex_value(c);
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    // Holding the value just above 32 bits keeps the next multiplication inside 64 bits, however
    // long the part is, and still lets the caller's range check reject it.
    if (value > 0xFFFFFFFFu) value = 0x100000000u;  // too large whatever follows
  }
  return value;
}

// Decides whether a host must be read as IPv4. Once this says yes, a failed IPv4 parse is an error
// and the host is not retried as a name.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // One trailing dot is ignored, so 1.2.3.4. still counts as numeric.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // All-digit labels count even when they are not valid numbers. a.08 thus ends in a number, goes
  // to the IPv4 parser and is refused there, instead of passing as a name.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

// Reads the short and mixed-base forms browsers accept. The last part fills all bytes the earlier
// ones leave open, so 1.2.3 becomes 1.2.0.3.
std::optional<std::uint32_t> parse_ipv4_host(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // With n parts the last may span 5 - n bytes: one part allows values below 2^32, four parts
  // below 256.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t value = numbers.back();
  // Earlier parts fill the bytes from the top. For 1.2.3 that is 3 + (1 << 24) + (2 << 16).
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(value);
}

// Opened once and kept for the life of the process. If opening fails, the null result is kept too,
// and each host that needs ICU is then refused while plain ASCII names still work.
const UIDNA* uts46() {
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii =
      std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Plain ASCII names only need lowercasing, so ICU is skipped. Names with a punycode label still
  // go through it, to have the encoded label validated.
  if (ascii && domain.find("xn--") == std::string::npos && domain.find("XN--") == std::string::npos) {
    std::string out;
    for (char c : domain) out.push_back(lower(c));
    return out;
  }
  const UIDNA* idna = uts46();
  if (!idna) return std::nullopt;
  // If the output does not fit, ICU reports a failure status and the host is refused, so a
  // shortened name is never returned.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                           out.data(), static_cast<int32_t>(out.size()), &info, &status);
  // Lengths and hyphens are not checked by browsers.
  const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // The status covers failures of the call itself, while info.errors holds what is wrong with the
  // name, so both need checking.
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool forbidden_domain_char(unsigned char c) {
  return c <= 0x20 || c == 0x7F || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' || c == '>' ||
         c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

std::variant<std::string, std::string> fail(std::string why) {
  return std::variant<std::string, std::string>(std::in_place_index<1>, std::move(why));
}

// Index 0: the serialised host; index 1: why it was refused.
std::variant<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 3 || input.back() != ']') return fail("invalid IPv6 address");
    auto ip = IpAddress::parse(input.substr(1, input.size() - 2));
    if (!ip || !ip->v6) return fail("invalid IPv6 address");
    return std::variant<std::string, std::string>(std::in_place_index<0>,
                                                  "[" + ipv6_compressed(ip->bytes) + "]");
  }
  // Hosts of other schemes are opaque: no decoding, lowercasing or IPv4 reading. An empty one is
  // allowed, and remaining control and non-ASCII bytes are escaped.
  if (!special) {
    for (char c : input) {
      const auto u = static_cast<unsigned char>(c);
      if (u != '%' && forbidden_domain_char(u) && u > 0x20 && u != 0x7F)
        return fail("invalid host character");
      if (u == 0 || u == '\t' || u == '\n' || u == '\r' || u == ' ') return fail("invalid host character");
    }
    return std::variant<std::string, std::string>(std::in_place_index<0>, encode(input, c0_set));
  }
  if (input.empty()) return fail("empty host");
  // Decoding comes before the domain conversion, so %41.example and a.example give the same host.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return fail("invalid international domain name");
  // The check runs on the converted name because decoding and mapping can produce delimiters.
  // a%2Fb decodes to a/b and is refused here; otherwise the serialised URL would read back with a
  // different host.
  for (char c : *ascii) {
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return fail("invalid domain character");
  }
  if (ascii->empty()) return fail("empty host");
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4_host(*ascii);
    if (!v4) return fail("invalid IPv4 address");
    // Printing the parsed value gives each spelling one form: 0x7f.1, 127.1 and 2130706433 all
    // become 127.0.0.1.
    return std::variant<std::string, std::string>(std::in_place_index<0>, IpAddress::v4_from(*v4).display());
  }
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(*ascii));
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  // The longest spelling, %2e%2e, has six characters, so longer segments are dismissed before a
  // lowercase copy is made.
  if (s.size() < 2 || s.size() > 6) return false;
  std::string l;
  for (char c : s) l.push_back(lower(c));
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Appends the segments of `text` to `segments`, resolving dot segments.
void push_path(std::vector<std::string>& segments, std::string_view text) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < text.size() && !is_slash(text[end])) ++end;
    const std::string_view seg = text.substr(start, end - start);
    const bool last = end >= text.size();
    if (double_dot(seg)) {
      // At the root there is nothing to remove, so surplus .. segments are dropped: /../../a
      // becomes /a.
      if (!segments.empty()) segments.pop_back();
      // A final dot segment names a directory, so an empty segment is added to keep the trailing
      // slash: a/b/.. gives /a/ and not /a.
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(seg, path_set));
    }
    if (last) break;
    start = end + 1;
  }
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  if (path.empty()) return out;
  // Starts after the leading slash. /a/b gives a and b, and /a/ gives a and an empty segment, so
  // join_path restores the same text.
  std::size_t start = 1;
  for (;;) {
    const auto slash = path.find('/', start);
    out.emplace_back(
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string join_path(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out;
}

// Reads path, query and fragment from `rest` (which starts after the host).
void read_tail(Url& url, std::string_view rest, std::vector<std::string> base_segments, bool replace_path) {
  const auto q = rest.find_first_of("?#");
  const std::string_view path_text = rest.substr(0, q);
  if (replace_path) {
    std::string_view p = path_text;
    // join_path puts a slash before each segment, so the leading one is dropped here to avoid an
    // extra empty segment.
    if (!p.empty() && is_slash(p.front())) p.remove_prefix(1);
    push_path(base_segments, p);
    url.path = join_path(base_segments);
    if (url.path.empty()) url.path = "/";
  }
  url.query.reset();
  url.fragment.reset();
  if (q == std::string_view::npos) return;
  std::string_view after = rest.substr(q);
  // Whichever of ? and # comes first decides: in a#b?c the question mark belongs to the fragment.
  // A bare ? stores an empty query, which serialize still writes, unlike an absent one.
  if (after.front() == '?') {
    const auto hash = after.find('#');
    url.query = encode(after.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1),
                       url.is_special() ? special_query_set : query_set);
    after = hash == std::string_view::npos ? std::string_view{} : after.substr(hash);
  }
  if (!after.empty() && after.front() == '#') url.fragment = encode(after.substr(1), fragment_set);
}

// `rest` starts with the authority (slashes already skipped).
std::optional<std::string> read_authority(Url& url, std::string_view rest) {
  const bool special = url.is_special();
  const auto end = special ? rest.find_first_of("/\\?#") : rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  const std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  url.username.clear();
  url.password.clear();
  url.port.reset();
  // The last @ separates the credentials, so a@b@host has the username a%40b and the host host.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view creds = authority.substr(0, at);
    const auto colon = creds.find(':');
    url.username = encode(creds.substr(0, colon), userinfo_set);
    if (colon != std::string_view::npos) url.password = encode(creds.substr(colon + 1), userinfo_set);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return "empty host";
  }
  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    // Colons inside brackets belong to an IPv6 address; in [::1]:80 only the one after the closing
    // bracket starts the port.
    if (authority[i] == ':' && !in_brackets) {
      host_text = authority.substr(0, i);
      port_text = authority.substr(i + 1);
      break;
    }
  }
  if (url.scheme == "file") {
    url.username.clear();
    url.password.clear();
    // A colon is enough for this refusal, even with no digits after it.
    if (port_text) return "invalid port number";
    if (host_text.empty()) {
      url.host = "";
    } else {
      auto host = parse_host(host_text, true);
      if (host.index() == 1) return std::get<1>(host);
      // For file URLs localhost means the same as no host, so both are stored as the empty string.
      url.host = std::get<0>(host) == "localhost" ? "" : std::get<0>(host);
    }
  } else {
    if (special && host_text.empty()) return "empty host";
    auto host = parse_host(host_text, special);
    if (host.index() == 1) return std::get<1>(host);
    url.host = std::move(std::get<0>(host));
    if (port_text && !port_text->empty()) {
      std::uint32_t number = 0;
      for (char c : *port_text) {
        if (!is_digit(c)) return "invalid port number";
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps the number from overflowing, however long the port text
        // is.
        if (number > 65535) return "invalid port number";
      }
      if (default_port(url.scheme) != number) url.port = static_cast<std::uint16_t>(number);
    }
  }
  if (special) {
    read_tail(url, tail, {}, true);
  } else {
    const auto q = tail.find_first_of("?#");
    url.path = encode(tail.substr(0, q), path_set);
    read_tail(url, q == std::string_view::npos ? std::string_view{} : tail.substr(q), {}, false);
  }
  return std::nullopt;
}

std::variant<Url, std::string> done(Url url, const std::optional<std::string>& error) {
  if (error) return *error;
  return url;
}

// A reference (no scheme of its own, or the base's special scheme without
// slashes) resolved against a special base.
std::variant<Url, std::string> resolve_special(std::string_view input, const Url& base) {
  // Starts from a copy of the base, so scheme, credentials, host, port, path and query are
  // inherited until a branch below replaces them. The fragment is never inherited. The callers
  // rule out a file base.
  Url url = base;
  url.fragment.reset();
  if (input.size() >= 2 && is_slash(input[0]) && is_slash(input[1])) {
    while (!input.empty() && is_slash(input.front())) input.remove_prefix(1);
    {
      // The error is taken in its own statement because done() receives the moved url, and the
      // order in which call arguments are evaluated is not fixed.
      auto error = read_authority(url, input);
      return done(std::move(url), error);
    }
  }
  if (!input.empty() && is_slash(input.front())) {
    read_tail(url, input, {}, true);
    return url;
  }
  if (!input.empty() && input.front() == '?') {
    read_tail(url, input, {}, false);
    return url;
  }
  if (!input.empty() && input.front() == '#') {
    url.fragment = encode(input.substr(1), fragment_set);
    return url;
  }
  if (input.empty()) return url;
  auto segments = split_path(base.path);
  // The last segment of the base is its file name and gives way to the reference: c against /a/b
  // gives /a/c, and against /a/b/ gives /a/b/c.
  if (!segments.empty()) segments.pop_back();
  read_tail(url, input, std::move(segments), true);
  return url;
}

}  // namespace

bool Url::is_special() const { return special_scheme(scheme); }

// Yields nothing when no port is stored and the scheme has no default; callers must handle that
// case.
std::optional<std::uint16_t> Url::port_or_default() const { return port ? port : default_port(scheme); }

bool Url::can_have_credentials() const { return host && !host->empty() && scheme != "file"; }

void Url::set_username(std::string_view value) {
  // The name is silently ignored when the URL has no host to attach it to or is a file URL.
  if (can_have_credentials()) username = encode(value, userinfo_set);
}

std::variant<Url, std::string> Url::parse(std::string_view raw, const Url* base) {
  std::string input;
  {
    std::size_t b = 0, e = raw.size();
    while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
    for (char c : raw.substr(b, e - b)) {
      // Tabs and line breaks are removed everywhere, not just at the ends, so a URL wrapped over
      // two lines still parses. This has to happen before the scheme search, which would stop at
      // them.
      if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
    }
  }
  std::string scheme;
  std::size_t colon = std::string::npos;
  if (!input.empty() && is_alpha(input[0])) {
    std::size_t i = 1;
    while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' ||
                                input[i] == '-' || input[i] == '.'))
      ++i;
    // A name followed by a colon is taken as a scheme whatever it is: localhost:8080 parses as
    // scheme localhost with path 8080 and no host.
    if (i < input.size() && input[i] == ':') {
      colon = i;
      for (char c : std::string_view(input).substr(0, i)) scheme.push_back(lower(c));
    }
  }
  if (colon == std::string::npos) {
    if (!base) return std::string("relative URL without a base");
    if (!base->is_special() || base->scheme == "file") {
      if (!input.empty() && input.front() == '#' && base->host) {
        Url url = *base;
        url.fragment = encode(std::string_view(input).substr(1), fragment_set);
        return url;
      }
      return std::string("relative URL with a cannot-be-a-base base");
    }
    return resolve_special(input, *base);
  }
  std::string_view rest = std::string_view(input).substr(colon + 1);
  Url url;
  url.scheme = scheme;
  if (special_scheme(scheme)) {
    if (base && base->scheme == scheme && scheme != "file" && (rest.empty() || !is_slash(rest.front()))) {
      return resolve_special(rest, *base);
    }
    if (scheme == "file") {
      std::size_t slashes = 0;
      while (slashes < rest.size() && is_slash(rest[slashes])) ++slashes;
      if (slashes >= 2) {
        rest.remove_prefix(2);
        {
          auto error = read_authority(url, rest);
          return done(std::move(url), error);
        }
      }
      url.host = "";
      read_tail(url, rest, {}, true);
      return url;
    }
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    {
      auto error = read_authority(url, rest);
      return done(std::move(url), error);
    }
  }
  // Other schemes need two forward slashes before a host; backslashes do not count here.
  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
    {
      auto error = read_authority(url, rest);
      return done(std::move(url), error);
    }
  }
  const auto q = rest.find_first_of("?#");
  // A path without a leading slash is opaque and escapes only control and non-ASCII bytes, so the
  // space in mailto:a b is kept. The empty test protects front().
  url.path = encode(rest.substr(0, q), rest.empty() || rest.front() != '/' ? c0_set : path_set);
  read_tail(url, q == std::string_view::npos ? std::string_view{} : rest.substr(q), {}, false);
  return url;
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    // Without a host, the path //a would read back as host a, so x:/.//a is written to keep it a
    // path.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Takes the query without its question mark, which would otherwise become part of the first name.
// Order and duplicates are kept, and empty pieces, as in a=1&&b=2, are skipped.
FormPairs parse_form_urlencoded(std::string_view query) {
  FormPairs pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(start, amp - start);
    if (!piece.empty()) {
      // Only the first equals sign splits, so a=b=c gives a and b=c. A piece without one is a name
      // with an empty value.
      const auto eq = piece.find('=');
      std::string name(piece.substr(0, eq));
      std::string value(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1));
      // Plus signs turn into spaces before percent decoding; in the other order, %2B would also
      // end up as a space instead of a plus.
      for (char& c : name) c = c == '+' ? ' ' : c;
      for (char& c : value) c = c == '+' ? ' ' : c;
      pairs.emplace_back(text::from_utf8_lossy(percent_decode(name)),
                         text::from_utf8_lossy(percent_decode(value)));
    }
    start = amp + 1;
  }
  return pairs;
}

// The inverse of the parser for valid UTF-8: the name a b with the value c&d is written as
// a+b=c%26d. A literal plus becomes %2B and so survives the round trip.
std::string serialize_form_urlencoded(const FormPairs& pairs) {
  const auto append = [](std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (is_alpha(ch) || is_digit(ch) || ch == '*' || ch == '-' || ch == '.' || ch == '_') {
        out.push_back(ch);
      } else if (ch == ' ') {
        out.push_back('+');
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Each pair writes at least an equals sign, so a non-empty output reliably means that a pair
    // came before, even one with an empty name and value.
    if (!out.empty()) out.push_back('&');
    append(out, name);
    out.push_back('=');
    append(out, value);
  }
  return out;
}

}  // namespace nyx::web
