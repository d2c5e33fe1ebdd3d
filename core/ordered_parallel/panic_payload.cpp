/*
 * Finds the type of a stored exception by rethrowing it and matching it against the handlers.
 */
#include "core/ordered_parallel/panic_payload.hpp"

namespace nyx::ordered_parallel {

std::string panic_payload_to_string(const std::exception_ptr& payload) {
  constexpr const char* unknown = "unknown panic payload";
  if (!payload) return unknown;
  try {
    std::rethrow_exception(payload);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    // A thrown pointer may be null, and std::string cannot be built from null.
    return text ? text : unknown;
  } catch (...) {
    return unknown;
  }
}

}  // namespace nyx::ordered_parallel
