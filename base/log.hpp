#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace nyx::log {

enum class Level : uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

using FieldValue = std::variant<std::string, int64_t, uint64_t, double, bool>;

struct Field {
  std::string name;
  FieldValue value;

  Field(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
  Field(std::string n, std::string_view v) : name(std::move(n)), value(std::string(v)) {}
  Field(std::string n, const char* v) : name(std::move(n)), value(std::string(v)) {}
  Field(std::string n, bool v) : name(std::move(n)), value(v) {}
  Field(std::string n, double v) : name(std::move(n)), value(v) {}
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  Field(std::string n, I v) : name(std::move(n)) {
    if constexpr (std::is_signed_v<I>) {
      value = static_cast<int64_t>(v);
    } else {
      value = static_cast<uint64_t>(v);
    }
  }
};

// Text of a field value: strings as they are, numbers and booleans as written.
std::string field_text(const FieldValue& value);

struct Event {
  Level level;
  // "<library>::<module path>", e.g. "nyx_code_core::llm::openai", "nyx_net".
  std::string_view target;
  // The event's text, values filled in where the wording has them ("Tool x
  // failed: ..."); may be empty. Values a reader filters on go in fields.
  std::string_view message;
  std::vector<Field> fields;

  // The first field with this name, or nullptr.
  const FieldValue* field(std::string_view name) const;
};

// Where events go. Installed by the embedding process; none by default.
class Sink {
 public:
  virtual ~Sink() = default;
  // The most verbose level this sink wants; events above it are never built.
  virtual Level max_level() const = 0;
  virtual void write(const Event& event) = 0;
};

// Replaces the process-wide sink (nullptr removes it).
void set_sink(std::shared_ptr<Sink> sink);

// Cheap check made before an event's fields are built.
bool enabled(Level level);

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields);

// Keeps every event, for tests.
class CaptureSink : public Sink {
 public:
  explicit CaptureSink(Level max = Level::Trace) : max_(max) {}
  Level max_level() const override { return max_; }
  void write(const Event& event) override;

  struct Captured {
    Level level;
    std::string target;
    std::string message;
    std::vector<Field> fields;
    const FieldValue* field(std::string_view name) const;
  };
  std::vector<Captured> events() const;
  void clear();

 private:
  Level max_;
  mutable std::mutex mu_;
  std::vector<Captured> events_;
};

// Installs a sink for the lifetime of the guard and restores "no sink" after.
class ScopedSink {
 public:
  explicit ScopedSink(std::shared_ptr<Sink> sink) { set_sink(std::move(sink)); }
  ~ScopedSink() { set_sink(nullptr); }
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;
};

}  // namespace nyx::log

// NYX_LOG(Info, "nyx_code_core::llm", "request sent", {"status", 200}, {"url", url});
// The message and the fields are evaluated only when a sink wants the level.
#define NYX_LOG(LEVEL, TARGET, MESSAGE, ...)                                      \
  do {                                                                            \
    if (::nyx::log::enabled(::nyx::log::Level::LEVEL)) {                          \
      ::nyx::log::emit(::nyx::log::Level::LEVEL, TARGET, MESSAGE, {__VA_ARGS__}); \
    }                                                                             \
  } while (0)
