#pragma once

#include <napi.h>

namespace nyx::node {

// agentEventTypesV1, eventEnvelopeV1Version, formatVerificationSummary,
// builtinSkills and the BrowserBackend enumeration.
void register_module_functions(Napi::Env env, Napi::Object exports);

}  // namespace nyx::node
