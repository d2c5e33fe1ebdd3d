/*
 * Gives clients a default fork that ignores the session id.
 */
#include "core/llm/client.hpp"

namespace nyx::llm {

std::shared_ptr<LlmClient> LlmClient::fork_for_session(std::string_view) const { return nullptr; }

}  // namespace nyx::llm
