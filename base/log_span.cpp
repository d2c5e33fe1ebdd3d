/*
 * Keeps a span's values under its own mutex and the current span in a per-thread pointer. Each
 * scope saves the pointer it replaces, so nested scopes must end in reverse order, on the thread
 * that made them.
 */
#include "base/log_span.hpp"

#include <algorithm>

namespace nyx::log {
namespace {
thread_local Span* t_current = nullptr;
}

Span::Span(std::vector<std::string> declared_fields) : declared_(std::move(declared_fields)) {}

bool Span::declares(std::string_view name) const {
  return std::find(declared_.begin(), declared_.end(), name) != declared_.end();
}

void Span::record(std::string_view name, FieldValue value) {
  // declared_ is const, so it is read without the lock.
  if (!declares(name)) return;
  std::lock_guard lock(mu_);
  for (auto& f : values_) {
    if (f.name == name) {
      f.value = std::move(value);
      return;
    }
  }
  // No Field constructor takes a FieldValue, so false holds the place until the assignment.
  Field field(std::string(name), false);
  field.value = std::move(value);
  values_.push_back(std::move(field));
}

std::vector<Field> Span::recorded() const {
  std::lock_guard lock(mu_);
  return values_;
}

Span* current_span() { return t_current; }

SpanScope::SpanScope(Span& span) : previous_(t_current) { t_current = &span; }

SpanScope::~SpanScope() { t_current = previous_; }

}  // namespace nyx::log
