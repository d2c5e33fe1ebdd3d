#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/debug/form.hpp"

// Debug forms that show whether a secret is set, never the secret itself.
namespace nyx::debug {

// "Some(<redacted>)" or "None".
inline std::string secret_form(const std::optional<std::string>& secret) {
  return secret ? "Some(<redacted>)" : "None";
}

// {"Name": <redacted>, ...}: the keys (header or variable names) in order,
// every value hidden.
inline std::string secret_values_form(const std::map<std::string, std::string>& entries) {
  std::string out = "{";
  for (const auto& [key, value] : entries) {
    if (out.size() > 1) out += ", ";
    out += form(key);
    out += ": <redacted>";
  }
  out += '}';
  return out;
}

}  // namespace nyx::debug
