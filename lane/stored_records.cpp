/*
 * Turns waiting commands and dead letters into JSON text and back. The file-level functions pass a
 * whole vector through one pair of templates, while the to_json and from_json members settle the
 * shape of a single record. Times are timestamps in memory and RFC 3339 text in the file. Writing
 * and reading are tied together by the key names alone, so a key renamed in to_json must also
 * change in from_json and in its field table.
 */
#include "lane/stored_records.hpp"

#include "base/json/record_reader.hpp"
#include "base/json/writer.hpp"
#include "base/time/rfc3339.hpp"

namespace nyx::lane {
namespace {

// A key that from_json asks for belongs in its table too: the reader is given the table to tell
// known keys from the unknown ones it skips.
constexpr std::string_view kCommandFields[] = {"id",          "command_type", "lane_id",        "payload",
                                               "retry_count", "created_at",   "last_attempt_at"};
constexpr std::string_view kLetterFields[] = {"command_id", "command_type", "lane_id",
                                              "error",      "attempts",     "failed_at"};

time::Timestamp read_time(const std::string& text) { return time::parse_rfc3339(text); }

template <class Record>
std::string write_records(const std::vector<Record>& records) {
  std::string out;
  json::Writer w(out, json::Style::pretty);
  w.value(records);
  return out;
}

template <class Record>
std::vector<Record> read_records(std::string_view text) {
  return json::from_text<std::vector<Record>>(text, json::kRecordParse);
}

}  // namespace

void StoredCommand::to_json(json::Writer& w) const {
  w.begin_object()
      .field("id", id)
      .field("command_type", command_type)
      .field("lane_id", lane_id)
      .field("payload", payload)
      .field("retry_count", retry_count);
  w.field("created_at", time::format_rfc3339(created_at));
  // An absent time is written as an explicit null, so each command in the file has the same seven
  // keys.
  w.key("last_attempt_at");
  if (last_attempt_at) {
    w.value(time::format_rfc3339(*last_attempt_at));
  } else {
    w.null();
  }
  w.end_object();
}

StoredCommand StoredCommand::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct StoredCommand", kCommandFields);
  StoredCommand c;
  c.id = r.required<std::string>("id");
  c.command_type = r.required<std::string>("command_type");
  c.lane_id = r.required<std::string>("lane_id");
  c.payload = r.required<json::Value>("payload");
  // The 32-bit type sets the range: -1 and 4294967296 fail the read instead of wrapping.
  c.retry_count = r.required<std::uint32_t>("retry_count");
  c.created_at = read_time(r.required<std::string>("created_at"));
  // Null and a missing key both leave the member empty, so a record read without the key gains a
  // null when it is next written.
  if (auto t = r.optional<std::string>("last_attempt_at")) c.last_attempt_at = read_time(*t);
  return c;
}

void StoredDeadLetter::to_json(json::Writer& w) const {
  w.begin_object()
      .field("command_id", command_id)
      .field("command_type", command_type)
      .field("lane_id", lane_id)
      .field("error", error)
      .field("attempts", attempts)
      .field("failed_at", time::format_rfc3339(failed_at))
      .end_object();
}

// Unlike a command, a letter has no optional key: a missing one fails the read.
StoredDeadLetter StoredDeadLetter::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct StoredDeadLetter", kLetterFields);
  StoredDeadLetter d;
  d.command_id = r.required<std::string>("command_id");
  d.command_type = r.required<std::string>("command_type");
  d.lane_id = r.required<std::string>("lane_id");
  d.error = r.required<std::string>("error");
  d.attempts = r.required<std::uint32_t>("attempts");
  d.failed_at = read_time(r.required<std::string>("failed_at"));
  return d;
}

std::string write_commands_file(const std::vector<StoredCommand>& commands) {
  return write_records(commands);
}
std::string write_dead_letters_file(const std::vector<StoredDeadLetter>& letters) {
  return write_records(letters);
}
std::vector<StoredCommand> read_commands_file(std::string_view text) {
  return read_records<StoredCommand>(text);
}
std::vector<StoredDeadLetter> read_dead_letters_file(std::string_view text) {
  return read_records<StoredDeadLetter>(text);
}

}  // namespace nyx::lane
