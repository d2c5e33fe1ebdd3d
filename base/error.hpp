#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace nyx {

// An error with a chain of context messages, outermost first. Each layer that
// catches and rethrows adds what it was doing ("Failed to read config"), so the
// final text reads "Failed to read config: No such file or directory".
class Error : public std::exception {
 public:
  explicit Error(std::string message);
  // Wraps `cause` (any exception) under a new outermost `context`.
  Error(std::string context, const std::exception& cause);

  // The whole chain joined with ": ".
  const char* what() const noexcept override { return joined_.c_str(); }
  // The outermost message alone.
  const std::string& message() const { return chain_.front(); }
  // Every message, outermost first.
  const std::vector<std::string>& chain() const { return chain_; }
  // Multi-line form: the outermost message, then "Caused by:" with each cause
  // numbered on its own line.
  std::string debug_string() const;

 private:
  std::vector<std::string> chain_;
  std::string joined_;
};

// Inside a catch block: rethrows the exception in flight as an Error whose
// outermost message is `context`. Non-std exceptions become "unknown error".
[[noreturn]] void rethrow_with_context(std::string context);

// Runs `f`; an exception escaping it is rethrown with `context` added.
template <class F>
decltype(auto) with_context(std::string context, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    rethrow_with_context(std::move(context));
  }
}

}  // namespace nyx
