#pragma once

#include <concepts>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace nyx {

// An exception that wraps another one as its cause. find_cause looks through it.
class WrapsCause {
 public:
  // The wrapped exception, or nullptr; it lives as long as this one.
  virtual const std::exception* cause() const noexcept = 0;

 protected:
  ~WrapsCause() = default;
};

// The exception being handled when it is `error` itself; null otherwise.
std::exception_ptr handled_exception(const std::exception& error) noexcept;

// An error with a chain of context messages, outermost first. Each layer that
// catches and rethrows adds what it was doing ("Failed to read config"), so the
// final text reads "Failed to read config: No such file or directory". The
// wrapped exception itself is kept as the cause, so a typed error stays
// recognisable by type (find_cause) under any number of context layers.
class Error : public std::exception, public WrapsCause {
 public:
  explicit Error(std::string message);
  // Wraps `cause` (any exception) under a new outermost `context`. The cause
  // keeps its type when it is the exception being handled (the usual
  // `catch (const std::exception& e) { throw Error("...", e); }`); otherwise
  // only an Error cause keeps its own chain.
  Error(std::string context, const std::exception& cause);
  // The same for a cause whose type is known here: kept as that type (or as
  // its real type when it is the exception being handled).
  template <class E>
  requires(std::derived_from<E, std::exception> && !std::same_as<E, std::exception>)
      Error(std::string context, const E& cause)
      : Error(std::move(context), cause, keep(cause)) {}

  // Copies share the kept cause; a move is a copy, so no moved-from error
  // points at a cause it no longer holds.
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
  ~Error() override = default;

  // An error with the messages of `error` (its chain, or its what()) that
  // keeps `error` as its cause: holds any exception where an Error is needed
  // without losing its type.
  static Error standing_for(const std::exception& error);

  // The whole chain joined with ": ".
  const char* what() const noexcept override { return joined_.c_str(); }
  // The outermost message alone.
  const std::string& message() const { return chain_.front(); }
  // Every message, outermost first.
  const std::vector<std::string>& chain() const { return chain_; }
  // Multi-line form: the outermost message, then "Caused by:" with each cause
  // numbered on its own line.
  std::string debug_string() const;

  const std::exception* cause() const noexcept override { return cause_object_; }

 private:
  Error(std::string context, const std::exception& cause, std::exception_ptr kept);
  Error(std::vector<std::string> chain, std::exception_ptr kept);

  template <class E>
  static std::exception_ptr keep(const E& cause) {
    if (auto handled = handled_exception(cause)) return handled;
    return std::make_exception_ptr(cause);
  }

  std::vector<std::string> chain_;
  std::string joined_;
  std::exception_ptr cause_;
  const std::exception* cause_object_ = nullptr;  // what cause_ holds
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

// The text an error shows through a plain placeholder: the outermost message
// of an Error, what() of another exception, "unknown error" for the rest.
std::string top_level_message(const std::exception_ptr& error);

// The std::exception held by `error`; nullptr for none or another kind.
const std::exception* exception_object(const std::exception_ptr& error) noexcept;

// The exception `error` wraps: the cause of a WrapsCause (context layers,
// CodeError), the nested exception of a std::nested_exception; nullptr else.
const std::exception* wrapped_cause(const std::exception& error) noexcept;

// The first error of type T met in `error` and then in the errors it wraps,
// outermost first; nullptr when there is none. It lives as long as `error`.
template <class T>
const T* find_cause(const std::exception& error) noexcept {
  for (const std::exception* e = &error; e != nullptr; e = wrapped_cause(*e)) {
    if (const auto* found = dynamic_cast<const T*>(e)) return found;
  }
  return nullptr;
}

template <class T>
const T* find_cause(const std::exception_ptr& error) noexcept {
  const std::exception* e = exception_object(error);
  return e == nullptr ? nullptr : find_cause<T>(*e);
}

}  // namespace nyx
