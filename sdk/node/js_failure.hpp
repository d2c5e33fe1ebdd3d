#pragma once

// A failure on its way to JavaScript: a status name and a reason. Free of
// Node headers, so plain conversions can raise it and be tested alone.

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace nyx::node {

struct JsFailure {
  std::string status;  // "GenericFailure", "InvalidArg", "StringExpected", ...
  std::string reason;
};

// A failure of the binding itself (argument conversion, its own checks),
// carried as an exception until it reaches the Node-API edge.
class JsException : public std::exception {
 public:
  explicit JsException(JsFailure failure) : failure_(std::move(failure)) {}
  JsException(std::string status, std::string reason) : failure_{std::move(status), std::move(reason)} {}
  const JsFailure& failure() const { return failure_; }
  // Appends to the reason, e.g. " on SessionOptions.model"; the status stays.
  void append(std::string_view text) { failure_.reason += text; }
  const char* what() const noexcept override { return failure_.reason.c_str(); }

 private:
  JsFailure failure_;
};

inline constexpr std::string_view kGenericFailure = "GenericFailure";
inline constexpr std::string_view kInvalidArg = "InvalidArg";

}  // namespace nyx::node
