#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/time/timestamp.hpp"

namespace nyx::json {
class Writer;
}

namespace nyx::lane {

// A waiting or running command as kept in "commands.json".
struct StoredCommand {
  std::string id;
  std::string command_type;
  std::string lane_id;
  json::Value payload = json::Value::object();
  std::uint32_t retry_count = 0;
  time::Timestamp created_at;
  std::optional<time::Timestamp> last_attempt_at;

  void to_json(json::Writer& w) const;
  // Every key required but last_attempt_at (missing or null: absent); unknown
  // keys skipped; timestamps in RFC 3339 with any offset.
  static StoredCommand from_json(const json::Value& v);
  friend bool operator==(const StoredCommand&, const StoredCommand&) = default;
};

// A command that failed for good, as kept in "dead_letters.json".
struct StoredDeadLetter {
  std::string command_id;
  std::string command_type;
  std::string lane_id;
  std::string error;
  std::uint32_t attempts = 0;
  time::Timestamp failed_at;

  void to_json(json::Writer& w) const;
  static StoredDeadLetter from_json(const json::Value& v);
  friend bool operator==(const StoredDeadLetter&, const StoredDeadLetter&) = default;
};

// The pretty text of a storage file ("[]" when empty, no final newline).
std::string write_commands_file(const std::vector<StoredCommand>& commands);
std::string write_dead_letters_file(const std::vector<StoredDeadLetter>& letters);

// The whole file or a json::Error / nyx::Error: one bad element spoils it all.
std::vector<StoredCommand> read_commands_file(std::string_view text);
std::vector<StoredDeadLetter> read_dead_letters_file(std::string_view text);

}  // namespace nyx::lane
