#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nyx::net {

struct HttpHeader {
  std::string name;
  std::string value;

  bool operator==(const HttpHeader&) const = default;
};

// Header fields in order. Lookups ignore the case of names; a name given
// several times keeps every value, in order.
class HttpHeaders {
 public:
  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<HttpHeader> headers) : entries_(headers) {}
  explicit HttpHeaders(std::vector<HttpHeader> headers) : entries_(std::move(headers)) {}

  void add(std::string name, std::string value);
  // Removes every field of that name, then adds one.
  void set(std::string name, std::string value);
  void remove(std::string_view name);

  // The first value of `name`.
  std::optional<std::string> get(std::string_view name) const;
  std::vector<std::string> get_all(std::string_view name) const;
  bool contains(std::string_view name) const;

  const std::vector<HttpHeader>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  bool operator==(const HttpHeaders&) const = default;

 private:
  std::vector<HttpHeader> entries_;
};

bool header_name_equals(std::string_view a, std::string_view b);

// A name is a non-empty token: letters, digits and !#$%&'*+-.^_`|~.
bool is_valid_header_name(std::string_view name);
// A value may hold anything but CR, LF and NUL.
bool is_valid_header_value(std::string_view value);

// Throws HttpError (InvalidRequest) naming the field; a refused value is never
// shown, as header values often carry credentials.
void validate_header(const HttpHeader& header);

}  // namespace nyx::net
