#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/llm/message.hpp"
#include "core/llm/structured/directive.hpp"
#include "core/llm/structured/request.hpp"
#include "core/llm/structured/schema_envelope.hpp"
#include "core/llm/tool.hpp"

namespace nyx::llm::structured {

// What the first request of a generation carries, for its effective mode.
// The schema's envelope kind is taken from `request.schema`.

StructuredDirective build_directive(const StructuredRequest& request, StructuredMode mode);
// One "emit_{schema_name}" tool in Tool mode; none otherwise.
std::vector<ToolDefinition> build_tools(const StructuredRequest& request, StructuredMode mode);
std::string build_system_prompt(const StructuredRequest& request, StructuredMode mode);
// Exactly one user message.
std::vector<Message> build_initial_messages(const StructuredRequest& request, StructuredMode mode);

// The sentence that tells the model about the wrapping; empty for Direct.
std::string_view envelope_note(EnvelopeKind kind);

}  // namespace nyx::llm::structured
