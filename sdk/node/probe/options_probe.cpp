#include "sdk/node/probe/probe_groups.hpp"

namespace nyx::node::probe {

void register_options_probe(Napi::Env, Napi::Object) {}

}  // namespace nyx::node::probe
