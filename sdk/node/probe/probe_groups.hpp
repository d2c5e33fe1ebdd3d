#pragma once

// Export groups of the test-only probe module, one per area it drives.

#include <napi.h>

namespace nyx::node::probe {

// Reads session options and reports the core options they convert to.
void register_options_probe(Napi::Env env, Napi::Object exports);
// Drives the provider records and the in-memory store registry.
void register_providers_probe(Napi::Env env, Napi::Object exports);
// Writes run results, events and messages and reads messages and commands.
void register_results_probe(Napi::Env env, Napi::Object exports);
// Times callback calls from native threads against a bare thread-safe function.
void register_callbacks_probe(Napi::Env env, Napi::Object exports);

}  // namespace nyx::node::probe
