#pragma once

// Spans of the log facade: a unit of work that names, when it is opened, the
// fields it may carry, and has values recorded on them while it runs. The
// runtime opens no spans of its own; an embedding process (or a test) opens
// one around work it wants to observe and makes it current on the thread
// that does the work.
//
//   log::Span span({"nyx.llm.total_tokens"});
//   log::SpanScope scope(span);
//   ... work that calls log::record_on_current_span(...) ...
//   span.recorded();

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"

namespace nyx::log {

class Span {
 public:
  explicit Span(std::vector<std::string> declared_fields);
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  bool declares(std::string_view name) const;
  // Sets the value of a declared field (replacing an earlier one); a field
  // the span did not declare is skipped, never added.
  void record(std::string_view name, FieldValue value);
  // The fields that have a value, in the order they were first recorded.
  std::vector<Field> recorded() const;

 private:
  const std::vector<std::string> declared_;
  mutable std::mutex mu_;
  std::vector<Field> values_;
};

// The span current on the calling thread, or nullptr.
Span* current_span();

// Makes `span` current on this thread while alive; the one before comes back after.
class SpanScope {
 public:
  explicit SpanScope(Span& span);
  ~SpanScope();
  SpanScope(const SpanScope&) = delete;
  SpanScope& operator=(const SpanScope&) = delete;

 private:
  Span* previous_;
};

}  // namespace nyx::log
