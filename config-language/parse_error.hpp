#pragma once

#include <cstddef>
#include <exception>
#include <string>

namespace nyx::qon {

// The one failure of parsing: a message and the line and column (from 1) of the
// offending token. what() is "Parse error at line {}, column {}: {}".
class ParseError : public std::exception {
 public:
  ParseError(std::string message, std::size_t line, std::size_t column);

  const std::string& message() const { return message_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  std::string message_;
  std::size_t line_;
  std::size_t column_;
  std::string display_;
};

}  // namespace nyx::qon
