/*
 * Formats the display text once, at construction, from message_ because the parameter has been
 * moved from; what() then only returns it.
 */
#include "config-language/parse_error.hpp"

#include <fmt/format.h>

#include <utility>

namespace nyx::qon {

ParseError::ParseError(std::string message, std::size_t line, std::size_t column)
    : message_(std::move(message)),
      line_(line),
      column_(column),
      display_(fmt::format("Parse error at line {}, column {}: {}", line, column, message_)) {}

}  // namespace nyx::qon
