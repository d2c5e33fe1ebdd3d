#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/time/timestamp.hpp"

// The one seam through which the runtime reads wall-clock time and draws fresh
// identifiers, so hosts and tests can put their own in place.
namespace nyx::host_env {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::string debug_name() const = 0;
  // Milliseconds since the Unix epoch.
  virtual std::uint64_t now_ms() const = 0;
};

class IdGenerator {
 public:
  virtual ~IdGenerator() = default;
  virtual std::string debug_name() const = 0;
  virtual std::string next_id() const = 0;
};

// The operating system's wall clock.
class SystemClock final : public Clock {
 public:
  std::string debug_name() const override { return "SystemClock"; }
  std::uint64_t now_ms() const override;
};

// Random version-4 UUIDs, 36 lower-case characters.
class SystemIdGenerator final : public IdGenerator {
 public:
  std::string debug_name() const override { return "SystemIdGenerator"; }
  std::string next_id() const override;
};

// Whole milliseconds of `t` since the epoch, the fraction cut; 0 for any
// instant before the epoch.
std::uint64_t unix_millis(time::Timestamp t);

struct HostEnv {
  std::shared_ptr<const Clock> clock;
  std::shared_ptr<const IdGenerator> id_generator;

  static HostEnv system();

  std::uint64_t now_ms() const { return clock->now_ms(); }
  std::string next_id() const { return id_generator->next_id(); }
};

}  // namespace nyx::host_env
