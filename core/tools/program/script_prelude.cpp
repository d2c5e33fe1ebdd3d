/*
 * Assembles the JavaScript that runs ahead of a script by joining fixed fragments around one
 * variable part, the inputs. script_prelude serialises the inputs to JSON, and string_literal
 * quotes that text a second time so that it can sit inside a JSON.parse call. The helpers in the
 * head fragment go through __nyxCallTool, which exchanges JSON text with __nyxHostTool.
 */
#include "core/tools/program/script_prelude.hpp"

#include <string_view>

#include "base/json/writer.hpp"

namespace nyx::tools::program {

namespace {

// The proxy answers undefined for "then" because promise resolution probes that key, and a
// function there would make the tools object look like a promise and start a tool call.
// __nyxReadArgs puts file_path after the spread, so the path argument wins; grep and glob spread
// last, so an options.pattern replaces the argument.
constexpr std::string_view kHead = R"js(
const __nyxCallTool = async (tool, args) =>
  JSON.parse(await __nyxHostTool(String(tool), JSON.stringify(args ?? {})));
const __nyxTools = Object.freeze(new Proxy({}, {
  get(_target, key) {
    if (typeof key !== "string" || key === "then") return undefined;
    return (args = {}) => __nyxCallTool(key, args);
  },
  has(_target, key) { return typeof key === "string"; },
}));
const __nyxReadArgs = (path, options) => ({ ...(options ?? {}), file_path: path });
const __nyxCtx = Object.freeze({
  tool: (tool, args = {}) => __nyxCallTool(tool, args),
  tools: __nyxTools,
  readFile: async (path, options = {}) => (await __nyxCallTool("read", __nyxReadArgs(path, options))).output,
  read: (path, options = {}) => __nyxCallTool("read", __nyxReadArgs(path, options)),
  grep: async (pattern, options = {}) => (await __nyxCallTool("grep", { pattern, ...(options ?? {}) })).output,
  glob: async (pattern, options = {}) => (await __nyxCallTool("glob", { pattern, ...(options ?? {}) })).output,
  ls: async (path = ".") => (await __nyxCallTool("ls", { path })).output,
  bash: async (command) => (await __nyxCallTool("bash", { command })).output,
  git: (args = {}) => __nyxCallTool("git", args),
  webSearch: (params) => __nyxCallTool("web_search", params),
  verify: (args) => __nyxCallTool("bash", args),
});
Object.defineProperty(globalThis, "__nyxCtx", { value: __nyxCtx, writable: false, configurable: false });
)js";

// Ends just after the opening parenthesis of JSON.parse, so a literal and then kInputsTail must
// follow directly.
constexpr std::string_view kInputsHead =
    R"js(Object.defineProperty(globalThis, "__nyxInputs", { value: JSON.parse()js";
constexpr std::string_view kInputsTail = R"js(), writable: false, configurable: false });
)js";

constexpr std::string_view kTail =
    R"js(Object.defineProperty(globalThis, "fetch", { value: undefined, writable: false, configurable: false });
Object.defineProperty(globalThis, "WebSocket", { value: undefined, writable: false, configurable: false });
Object.defineProperty(globalThis, "Worker", { value: undefined, writable: false, configurable: false });
)js";

// A JavaScript string literal holding `text`; the JSON string form escapes
// quotes, backslashes and control characters, and the two line separators
// that older engines refuse inside a literal are escaped too.
std::string string_literal(std::string_view text) {
  std::string json;
  json::append_string(json, text);
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    // Both separators take three UTF-8 bytes and differ only in the last; i += 2 plus the loop's
    // own step passes all three. Near the end compare sees a shorter piece, which simply does not
    // match.
    if (json.compare(i, 3, "\xE2\x80\xA8") == 0 || json.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += json[i];
    }
  }
  return out;
}

}  // namespace

std::string script_prelude(const json::Value& inputs) {
  std::string out(kHead);
  out += kInputsHead;
  out += string_literal(json::to_string(inputs));
  out += kInputsTail;
  out += kTail;
  return out;
}

std::string_view script_prelude_head() { return kHead; }

std::string_view script_prelude_tail() { return kTail; }

}  // namespace nyx::tools::program
