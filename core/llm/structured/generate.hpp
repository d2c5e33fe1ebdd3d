#pragma once

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.hpp"
#include "core/llm/client.hpp"
#include "core/llm/structured/output.hpp"
#include "core/llm/structured/request.hpp"

namespace nyx::llm::structured {

// Receives each new preview of the value being streamed, then the final value
// once more. Called on the generation's task, in order.
using PartialCallback = std::function<void(const json::Value&)>;

// Asks the model for a value that satisfies `request.schema`, repairing up to
// `request.max_repair_attempts` times: each failed answer is shown back to the
// model with what was wrong. Every call is one complete model call. A client
// error ends the generation at once, under the context "LLM call failed during
// structured generation"; used-up repairs fail with the last answer's errors.
boost::asio::awaitable<StructuredOutput> generate_blocking(std::shared_ptr<LlmClient> client,
                                                           StructuredRequest request);

// As generate_blocking, but the first call is streamed and `on_partial` gets a
// preview whenever at least 8 new bytes change the value read so far; repair
// calls are not streamed. The final value is always delivered to `on_partial`
// before success.
boost::asio::awaitable<StructuredOutput> generate_streaming(std::shared_ptr<LlmClient> client,
                                                            StructuredRequest request,
                                                            PartialCallback on_partial);

}  // namespace nyx::llm::structured
