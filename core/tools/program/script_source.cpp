/*
 * Screens script text and rewrites it so that the host can start it, both by plain substring
 * search without parsing JavaScript. The appended statement reads __nyxCtx and __nyxInputs from
 * the global object, so the prelude must have run first.
 */
#include "core/tools/program/script_source.hpp"

#include <array>
#include <utility>

#include "base/error.hpp"

namespace nyx::tools::program {

std::optional<std::string> validate_script_source(std::string_view source) {
  // The order decides the message: a text with "fetch(" first and "eval(" later gets the eval one.
  // Needles also match inside longer names, so "prefetch(" is refused.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> refused{{
      {"import ", "imports are not allowed inside PTC scripts"},
      {"import(", "dynamic imports are not allowed inside PTC scripts"},
      {"eval(", "eval is not allowed inside PTC scripts"},
      {"Function(", "Function constructor is not allowed inside PTC scripts"},
      {"Worker(", "Worker is not allowed inside PTC scripts"},
      {"WebSocket", "WebSocket is not allowed inside PTC scripts"},
      {"fetch(", "fetch is not allowed inside PTC scripts; use ctx tools instead"},
  }};
  for (const auto& [needle, message] : refused) {
    if (source.find(needle) != std::string_view::npos) return std::string(message);
  }
  return std::nullopt;
}

std::string script_source_with_host_entrypoint(std::string source) {
  const auto strip_first = [&](std::string_view from, std::string_view to) {
    const auto at = source.find(from);
    if (at == std::string::npos) return false;
    source.replace(at, from.size(), to);
    return true;
  };
  // These conditions edit the source as they are tested; the first successful strip ends the
  // chain, so at most one "export default" is removed.
  if (!strip_first("export default async function run", "async function run") &&
      !strip_first("export default function run", "function run") &&
      source.find("function run") == std::string::npos) {
    // "async function run" contains "function run": one search covers both.
    throw Error("PTC script must define async function run(ctx, inputs)");
  }
  // The leading newlines keep this statement out of a line comment that ends the source. Awaiting
  // run lets a plain function work as well as an async one.
  source +=
      "\n\nglobalThis.__nyxResultJson = (async () => JSON.stringify(await run(globalThis.__nyxCtx, "
      "globalThis.__nyxInputs)))();\n";
  return source;
}

}  // namespace nyx::tools::program
