/*
 * Writes a limit as a bare JSON string, or as a one-key object when it carries its own text.
 */
#include "core/hooks/rate_limit_type.hpp"

namespace nyx::hooks {

void RateLimitType::to_json(json::Writer& w) const {
  // The custom text is written for Kind::Custom alone, yet operator== compares it for each kind.
  switch (kind) {
    case Kind::LlmTokenLimit: w.value("llm_token_limit"); return;
    case Kind::LlmRequestLimit: w.value("llm_request_limit"); return;
    case Kind::ApiRequestLimit: w.value("api_request_limit"); return;
    case Kind::ToolExecutionLimit: w.value("tool_execution_limit"); return;
    case Kind::Custom: w.begin_object().field("custom", custom).end_object(); return;
  }
}

}  // namespace nyx::hooks
