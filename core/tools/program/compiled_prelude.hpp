#pragma once

#include <cstddef>

#include <quickjs.h>

#include "base/json/value.hpp"

namespace nyx::tools::program {

// Runs the prelude in a fresh context as script_prelude(inputs) would: its
// code is compiled once per process and loaded as bytecode, and the inputs
// are parsed by the engine's own JSON parser between its two halves. False
// with the engine's exception pending when a step throws (out of memory).
bool run_compiled_prelude(JSContext* ctx, const json::Value& inputs);

// The lines script_prelude(inputs) + "\n" puts before the script: the
// script, evaluated apart, is led by as many empty lines, so its errors
// name the lines they named in the joined text.
std::size_t script_line_offset();

}  // namespace nyx::tools::program
