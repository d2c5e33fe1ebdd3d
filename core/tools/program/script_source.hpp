#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The model's script text: the screen for refused constructs and the entry
// wrapper that calls its run function.
namespace nyx::tools::program {

inline constexpr std::size_t kMaxScriptSourceBytes = 196'608;

// The message for the first refused construct of the list found anywhere in
// the text (comments and strings included), tried in the list's order. The
// screen only turns away the obvious: the sandbox is the engine's context.
std::optional<std::string> validate_script_source(std::string_view source);

// The source with "export default" taken off its run function, followed by
// the statement whose value is the promise of run's result as JSON text.
// Throws nyx::Error "PTC script must define async function run(ctx, inputs)".
std::string script_source_with_host_entrypoint(std::string source);

}  // namespace nyx::tools::program
