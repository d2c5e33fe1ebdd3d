/*
 * Routes log events to one process-wide sink. set_sink stores the sink under a mutex and mirrors
 * its level in an atomic, so enabled can answer without locking; emit then copies the sink
 * pointer, checks the level again and passes on an Event. CaptureSink copies the target and
 * message into strings, because an Event only views them.
 */
#include "base/log.hpp"

#include <atomic>
#include <charconv>

namespace nyx::log {

namespace {
std::atomic<uint8_t> g_max_level{0};  // 0: no sink
std::mutex g_sink_mu;
std::shared_ptr<Sink> g_sink;

const FieldValue* find_field(const std::vector<Field>& fields, std::string_view name) {
  for (const auto& f : fields) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}
}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "UNKNOWN";
}

std::string field_text(const FieldValue& value) {
  struct Visitor {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(uint64_t v) const { return std::to_string(v); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(double v) const {
      char buf[64];
      // Gives the shortest text that reads back as the same double, whatever the locale: 0.1
      // becomes "0.1" and 1.0 becomes "1".
      auto r = std::to_chars(buf, buf + sizeof buf, v);
      return std::string(buf, r.ptr);
    }
  };
  return std::visit(Visitor{}, value);
}

const FieldValue* Event::field(std::string_view name) const { return find_field(fields, name); }

void set_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(g_sink_mu);
  // The level is sampled once here, so enabled does not notice a sink that changes its max_level
  // later.
  g_max_level.store(sink ? static_cast<uint8_t>(sink->max_level()) : 0, std::memory_order_release);
  g_sink = std::move(sink);
}

bool enabled(Level level) {
  return static_cast<uint8_t>(level) <= g_max_level.load(std::memory_order_acquire);
}

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
  // This reference keeps the sink alive through write even if set_sink replaces it meanwhile, and
  // write runs without holding g_sink_mu.
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard lock(g_sink_mu);
    sink = g_sink;
  }
  // The sink may have changed since enabled was asked.
  if (!sink || static_cast<uint8_t>(level) > static_cast<uint8_t>(sink->max_level())) return;
  sink->write(Event{level, target, message, std::move(fields)});
}

void CaptureSink::write(const Event& event) {
  std::lock_guard lock(mu_);
  events_.push_back(
      Captured{event.level, std::string(event.target), std::string(event.message), event.fields});
}

std::vector<CaptureSink::Captured> CaptureSink::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

void CaptureSink::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

const FieldValue* CaptureSink::Captured::field(std::string_view name) const {
  return find_field(fields, name);
}

}  // namespace nyx::log
