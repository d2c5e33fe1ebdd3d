#pragma once

// The method groups of the `Session` class beyond its identity: each group
// lives in its own file and is listed here once.

#include <span>

#include "sdk/node/session/session_js.hpp"

namespace nyx::node {

void session_request_group(std::vector<napi_property_descriptor>& properties);
void session_stream_group(std::vector<napi_property_descriptor>& properties);
void session_history_group(std::vector<napi_property_descriptor>& properties);
void session_run_control_group(std::vector<napi_property_descriptor>& properties);
void session_run_records_group(std::vector<napi_property_descriptor>& properties);
void session_callbacks_group(std::vector<napi_property_descriptor>& properties);
void session_capabilities_group(std::vector<napi_property_descriptor>& properties);
void session_workflows_group(std::vector<napi_property_descriptor>& properties);

std::span<const SessionMethodGroup> session_method_groups();

}  // namespace nyx::node
