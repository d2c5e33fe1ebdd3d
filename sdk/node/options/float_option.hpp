#pragma once

namespace nyx::node {

// A JavaScript number narrowed to a 32-bit float: beyond the float range an
// infinity (a plain cast is undefined there), NaN kept.
float narrowed_float_option(double value);

}  // namespace nyx::node
