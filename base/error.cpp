/*
 * Builds layered errors that carry both their text and the exception they wrap. A new layer puts
 * its context ahead of the cause's messages and holds the cause through an exception_ptr, with a
 * plain pointer to the object inside for lookups. wrapped_cause follows one such link at a time,
 * which is what lets find_cause search by type.
 */
#include "base/error.hpp"

#include <typeinfo>

namespace nyx {

namespace {
std::string join(const std::vector<std::string>& chain) {
  std::string out;
  for (const auto& m : chain) {
    // The test is on the text so far, so an empty outermost message leaves no leading ": ".
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

std::vector<std::string> messages_of(const std::exception& error) {
  if (const auto* inner = dynamic_cast<const Error*>(&error)) return inner->chain();
  return {error.what()};
}

// What an Error can keep of `cause` when its type is not known here: the
// exception being handled, or else a copy of an Error's chain and causes.
std::exception_ptr keep_unknown(const std::exception& cause) {
  if (auto handled = handled_exception(cause)) return handled;
  if (const auto* inner = dynamic_cast<const Error*>(&cause)) return std::make_exception_ptr(*inner);
  return nullptr;
}
}  // namespace

std::exception_ptr handled_exception(const std::exception& error) noexcept {
  std::exception_ptr current = std::current_exception();
  // Compares addresses, not types or text: a copy of the exception in flight does not count as the
  // one being handled.
  return exception_object(current) == &error ? current : nullptr;
}

const std::exception* exception_object(const std::exception_ptr& error) noexcept {
  if (!error) return nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // Rethrowing is the way to reach the object in an exception_ptr. The pointer outlives this
    // handler only because the caller's exception_ptr keeps the object alive.
    return &e;
  } catch (...) {
  }
  return nullptr;
}

std::string top_level_message(const std::exception_ptr& error) {
  const std::exception* e = exception_object(error);
  if (e == nullptr) return "unknown error";
  if (const auto* layered = dynamic_cast<const Error*>(e)) return layered->message();
  return e->what();
}

const std::exception* wrapped_cause(const std::exception& error) noexcept {
  if (const auto* layer = dynamic_cast<const WrapsCause*>(&error)) {
    // A layer without a cause falls through, since an Error thrown by std::throw_with_nested holds
    // its cause in the nested_exception part.
    if (const auto* cause = layer->cause()) return cause;
  }
  if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error)) {
    return exception_object(nested->nested_ptr());
  }
  return nullptr;
}

Error::Error(std::string message) : chain_{std::move(message)}, joined_(chain_.front()) {}

Error::Error(std::string context, const std::exception& cause)
    : Error(std::move(context), cause, keep_unknown(cause)) {}

Error::Error(std::string context, const std::exception& cause, std::exception_ptr kept)
    : cause_(std::move(kept)), cause_object_(exception_object(cause_)) {
  chain_.push_back(std::move(context));
  auto inner = messages_of(cause);
  chain_.insert(chain_.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
  joined_ = join(chain_);
}

// Relies on the order in which the members are declared: chain_ before joined_, and cause_ before
// cause_object_.
Error::Error(std::vector<std::string> chain, std::exception_ptr kept)
    : chain_(std::move(chain)),
      joined_(join(chain_)),
      cause_(std::move(kept)),
      cause_object_(exception_object(cause_)) {}

Error Error::standing_for(const std::exception& error) {
  // Only an exact Error is copied as it is; copying a derived type this way would slice it, so
  // that becomes the cause instead.
  if (typeid(error) == typeid(Error)) return static_cast<const Error&>(error);
  return Error(messages_of(error), keep_unknown(error));
}

std::string Error::debug_string() const {
  std::string out = chain_.front();
  if (chain_.size() > 1) {
    out += "\n\nCaused by:";
    for (size_t i = 1; i < chain_.size(); ++i) {
      out += "\n    ";
      // Numbers start at 0 and appear only with two or more causes.
      if (chain_.size() > 2) out += std::to_string(i - 1) + ": ";
      out += chain_[i];
    }
  }
  return out;
}

void rethrow_with_context(std::string context) {
  try {
    // Needs an exception in flight; with none, this statement calls std::terminate.
    throw;
  } catch (const std::exception& e) {
    throw Error(std::move(context), e);
  } catch (...) {
    throw Error(std::move(context), Error("unknown error"));
  }
}

}  // namespace nyx
