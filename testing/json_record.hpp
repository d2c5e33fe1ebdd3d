#pragma once

#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/writer.hpp"

namespace nyx::testing {

// The record's written text (declared key order).
template <class T>
std::string record_text(const T& record) {
  std::string out;
  json::Writer w(out);
  record.to_json(w);
  return out;
}

// The message reading `text` as a T fails with, or "(no error)".
template <class T>
std::string read_error(std::string_view text) {
  try {
    json::from_text<T>(text);
  } catch (const json::Error& e) {
    return e.what();
  }
  return "(no error)";
}

// Reading `input` and writing it back gives `written` (declared key order);
// the in-memory value of the same record holds the same members, keys sorted.
struct RoundTrip {
  const char* name;
  const char* input;
  const char* written;
};

template <class T>
void check_round_trips(std::span<const RoundTrip> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    T record = json::from_text<T>(c.input);
    EXPECT_EQ(record_text(record), c.written);
    EXPECT_EQ(json::to_string(record.to_value()), json::to_string(json::parse(c.written)));
    // Writing what was written reads back to the same record.
    EXPECT_EQ(json::from_text<T>(record_text(record)), record);
  }
}

}  // namespace nyx::testing
