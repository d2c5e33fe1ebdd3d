#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace nyx::jsonschema {

// Exact comparison of two JSON numbers by mathematical value, across the
// signed, unsigned and floating representations: -1, 0 or 1.
int compare_numbers(const nlohmann::json& a, const nlohmann::json& b);

// An integer representation, or a float without a fractional part (1.0).
bool is_integral(const nlohmann::json& number);

// Whether `value` is an integer multiple of `divisor` (> 0), decided on the
// shortest decimal forms of both, so 0.0075 is a multiple of 0.0001 and a
// quotient beyond the double range is no problem.
bool is_multiple_of(const nlohmann::json& value, const nlohmann::json& divisor);

// A non-negative integral number clamped to uint64; nothing for anything else.
bool to_count(const nlohmann::json& number, std::uint64_t& out);

}  // namespace nyx::jsonschema
