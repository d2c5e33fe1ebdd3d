/*
 * Keeps header fields as an ordered list and decides which names and values are acceptable. The
 * lookups, set and remove all compare names through header_name_equals, so they agree on what
 * counts as the same field. Storing a field checks nothing: validate_header is a separate step
 * that throws for a bad name or value.
 */
#include "net/http_headers.hpp"

#include <algorithm>

#include "base/text/ascii_case.hpp"
#include "net/http_error.hpp"

namespace nyx::net {

namespace {

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

// A name for an error message: control bytes and non-ASCII shown as \xNN.
std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are read as unsigned because a negative char would make the index c >> 4 negative. Byte
  // 0xC3 gives \xC3.
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

bool header_name_equals(std::string_view a, std::string_view b) {
  return text::equals_ignoring_ascii_case(a, b);
}

void HttpHeaders::add(std::string name, std::string value) {
  entries_.push_back({std::move(name), std::move(value)});
}

void HttpHeaders::set(std::string name, std::string value) {
  // The removal has to come first, since name is empty or unspecified once it has been moved into
  // add. The new field goes to the end of the list, not to the place of the old one.
  remove(name);
  add(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(entries_, [&](const HttpHeader& h) { return header_name_equals(h.name, name); });
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  for (const auto& h : entries_) {
    if (header_name_equals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::vector<std::string> HttpHeaders::get_all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& h : entries_) {
    if (header_name_equals(h.name, name)) out.push_back(h.value);
  }
  return out;
}

bool HttpHeaders::contains(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const HttpHeader& h) { return header_name_equals(h.name, name); });
}

bool is_valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_tchar);
}

bool is_valid_header_value(std::string_view value) {
  // The explicit length keeps NUL in the set; without it the view would end at the NUL and hold
  // just CR and LF.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void validate_header(const HttpHeader& header) {
  // The name is checked before the value, so the message about a bad value can print the name
  // unescaped: by then it holds token characters only.
  if (!is_valid_header_name(header.name)) {
    throw HttpError(HttpErrorKind::InvalidRequest, "invalid header name \"" + printable(header.name) + "\"");
  }
  if (!is_valid_header_value(header.value)) {
    throw HttpError(HttpErrorKind::InvalidRequest,
                    "invalid value for header \"" + header.name + "\": it contains CR, LF or NUL");
  }
}

}  // namespace nyx::net
