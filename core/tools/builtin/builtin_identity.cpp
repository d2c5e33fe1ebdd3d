/*
 * Holds the fixed table of built-in tools: name, description, parameter schema as JSON text, and a
 * function that works out the capabilities of a call. The capabilities depend on the arguments
 * where one tool can both read and change things, as git and write can. A tool is looked up by
 * name, and its definition is put together from the table entry and a schema that is parsed once
 * and then shared. That schema is found by the entry's position in the table, so callers have to
 * pass on references to the table's own entries, not copies. Nothing here changes after the first
 * use.
 */
#include "core/tools/builtin/builtin_identity.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace nyx::tools::builtin {
namespace {

// The braces fill ToolCapabilities by position: width, output kind, then five flags. The functions
// below do the same, so a field added or moved in that struct shifts the meaning of the values
// here without a compile error as long as the types still fit.
constexpr ToolCapabilities every_flag_set(std::uint64_t width, ToolOutputKind kind) {
  return {width, kind, true, true, true, true, true};
}

// Read-only listings that page: read, ls, glob.
ToolCapabilities paged_reader_capabilities(const json::Value&) {
  // The arguments play no part, so a malformed call gets the same answer as a good one. 16 is also
  // the highest max_concurrency the batch schema offers, so a batch made up of these tools is
  // limited by its request alone: 8 by default, up to 16 when asked for.
  return every_flag_set(16, ToolOutputKind::General);
}
ToolCapabilities grep_capabilities(const json::Value&) {
  // As wide as the paged readers, but with the third and the fifth flag off. The third is the one
  // write_capabilities sets for an append, the mark of a call that may be retried. Code
  // intelligence and web search use the same five flags with a width of 8.
  return {16, ToolOutputKind::General, true, true, false, true, false};
}
// Appending a chunk at an expected offset may be retried; overwriting may not.
ToolCapabilities write_capabilities(const json::Value& args) {
  // The object check comes first, so value() is only asked of an object. The fallback is a JSON
  // null rather than a string, which keeps the comparison between JSON values: a missing mode, a
  // null or a number is simply not equal to "append" and counts as an overwrite.
  const bool append = args.is_object() && args.value("mode", json::Value()) == "append";
  // Only the third flag follows the mode. The width of 1 holds for both modes and is enough for
  // batch_width to return 1, so a single write, appending or not, makes its whole batch serial:
  // three reads and a write run one after the other even with a request of 8.
  return {1, ToolOutputKind::FileChange, false, true, append, false, false};
}
// Shared by edit and patch. Only the width and the kind are given, so the flags keep the defaults
// of ToolCapabilities. The width of 1 already makes a batch with such a call serial, whatever
// those defaults are.
ToolCapabilities file_change_capabilities(const json::Value&) { return {1, ToolOutputKind::FileChange}; }
// Takes the defaults of ToolCapabilities for every field. Tools whose effect cannot be told from
// their arguments here, such as bash or program, use it, and git_capabilities falls back to the
// same value for commands it does not list as reading. A change of those defaults therefore
// reaches all of them at once.
ToolCapabilities default_tool_capabilities(const json::Value&) { return {}; }
ToolCapabilities code_intelligence_capabilities(const json::Value&) {
  // One answer for all three code tools, with an output kind of their own. The flags are the same
  // as for grep, the width is half of it.
  return {8, ToolOutputKind::CodeIntelligence, true, true, false, true, false};
}
ToolCapabilities web_fetch_capabilities(const json::Value&) {
  // Has the same flags as the paged readers; its offset and max_chars let a caller page through a
  // long document too. The smaller width counts for a mixed batch: two reads and a fetch with
  // max_concurrency 16 give min(16, 16, 8) = 8.
  return every_flag_set(8, ToolOutputKind::General);
}
ToolCapabilities web_search_capabilities(const json::Value&) {
  // Unlike web_fetch, the third and the fifth flag are off, while width and kind are the same. The
  // two web tools therefore need separate functions.
  return {8, ToolOutputKind::General, true, true, false, true, false};
}

// Tells whether an optional argument was really given. A null counts as absent, so {"name": null}
// still lists branches. An empty string or a value of the wrong type counts as given, which leads
// the callers to the cautious answer. The callers have already made sure that args is an object.
bool git_argument_given(const json::Value& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && !it->is_null();
}

// Only the reading git commands run side by side.
ToolCapabilities git_capabilities(const json::Value& args) {
  // Whatever cannot be understood gets the default capabilities rather than an error: arguments
  // that are no object, a missing command, a command that is not a string. Reporting bad arguments
  // is not the task of this function.
  if (!args.is_object()) return {};
  const auto command_it = args.find("command");
  if (command_it == args.end() || !command_it->is_string()) return {};
  // A reference into args, not a copy; it is valid because args outlives the function's body.
  // get_ref needs a value that holds a string, which the check above has made sure of. The
  // comparisons below are exact, so "Log" is not "log" and ends at the default.
  const auto& command = command_it->get_ref<const std::string&>();
  // The common answer for reading commands. A git call lowers a batch of reads from 16 to 8 at
  // most, since the smallest width counts.
  const auto reading = every_flag_set(8, ToolOutputKind::General);
  // These two need no look at further arguments: in the schema log only takes a limit and remote
  // only pages through a listing.
  if (command == "log" || command == "remote") return reading;
  // Reads like the others and carries all five flags, but its output is marked as a file change.
  // The kind describes what the output shows, not what the command does to the workspace.
  if (command == "diff") return every_flag_set(8, ToolOutputKind::FileChange);
  // Same width and kind as the other reading commands, only the last flag is off. That does not
  // keep it out of a parallel batch: the gated tool in batch_tool_test.cpp has the same five flags
  // and is expected to run two at a time.
  if (command == "status") return {8, ToolOutputKind::General, true, true, true, true, false};
  if (command == "stash") {
    // Compared with a JSON true, so a missing value, null, false or the string "true" does not
    // count as a request to stash.
    const bool untracked = args.value("include_untracked", json::Value()) == true;
    // The || binds tighter than the ?:, so either argument alone is enough to leave the reading
    // case. {"command":"stash"} lists and gets the width of 8; adding "message":"wip" or
    // "include_untracked":true makes it create a stash and gives the defaults. An explicit
    // "include_untracked":false still lists.
    return git_argument_given(args, "message") || untracked ? ToolCapabilities{} : reading;
  }
  // Only a name turns the listing into the creation of a branch. A base without a name changes
  // nothing here, so {"command":"branch","base":"main"} still counts as reading.
  if (command == "branch") return git_argument_given(args, "name") ? ToolCapabilities{} : reading;
  if (command == "worktree") {
    const auto sub = args.find("subcommand");
    // Listing is the schema's default, so a missing or null subcommand reads as "list". The end
    // check has to come first, because the other two look at the value behind the iterator. add,
    // remove and a misspelled subcommand alike give the defaults.
    const bool list = sub == args.end() || sub->is_null() || *sub == "list";
    return list ? reading : ToolCapabilities{};
  }
  // Reached by checkout, which changes the working tree, and by commands this function does not
  // know. A new git command is thus not treated as reading until it gets a line of its own above.
  return {};
}

// Type and size of the array are deduced, so a new tool only needs a new entry. The position of an
// entry is its key in builtin_schema, and the name has to be unique, as the lookup stops at the
// first match. The schema text is not checked when compiling: one that is not valid JSON shows up
// as an exception at the first use of builtin_schema. The limits in a schema tell the model what
// to send; a tool still has to deal with other values, as batch does when it lowers a
// max_concurrency of 100 to 16.
constexpr std::array kIdentities = {
    BuiltinIdentity{
        "read",
        "Read the contents of a file. Returns line-numbered output. Supports text files and images. Large "
        "outputs are capped; use offset/limit for long files.",
        R"json({"type":"object","additionalProperties":false,"required":["file_path"],
"properties":{
"file_path":{"type":"string","description":"Required. Path to the file to read, absolute or relative to the workspace. Always provide this exact field name: 'file_path'."},
"offset":{"type":"integer","minimum":0,"description":"Optional. Line number to start reading from. 0-indexed. Default: 0."},
"limit":{"type":"integer","minimum":1,"maximum":2000,"description":"Optional. Maximum number of lines to read. Default and maximum: 2000."}},
"examples":[{"file_path":"src/main.rs"},{"file_path":"src/main.rs","offset":40,"limit":80}]})json",
        paged_reader_capabilities},
    BuiltinIdentity{"ls", "List contents of a directory with file types and sizes.",
                    R"json({"type":"object","additionalProperties":false,"required":[],
"properties":{
"path":{"type":"string","description":"Optional. Directory path to list. Default: workspace root."},
"limit":{"type":"integer","minimum":1,"maximum":1000,"description":"Optional. Maximum entries to return. Default: 200; maximum: 1000."},
"cursor":{"type":"string","description":"Optional. Omit on the first call. On a continuation, copy the exact opaque cursor returned by the previous ls call; never invent a placeholder."}},
"examples":[{},{"path":"src"}]})json",
                    paged_reader_capabilities},
    BuiltinIdentity{
        "write",
        "Write content to a file. Overwrite is the default. Large generated files can be written in bounded "
        "chunks by overwriting the first chunk, then appending later chunks with an expected byte offset for "
        "safe "
        "retries.",
        R"json({"type":"object","additionalProperties":false,"required":["file_path","content"],
"properties":{
"file_path":{"type":"string","description":"Required. Path to the file to write. Always provide this exact field name: 'file_path'."},
"content":{"type":"string","description":"Required. Content for this write. In overwrite mode this is the full replacement or first chunk; in append mode this is the next chunk. Always provide this exact field name: 'content'."},
"mode":{"type":"string","enum":["overwrite","append"],"default":"overwrite","description":"Optional. 'overwrite' replaces the file and remains the default. 'append' adds one chunk and requires expected_offset."},
"expected_offset":{"type":"integer","minimum":0,"description":"Required in append mode. Expected current file size in UTF-8 bytes. A matching already-applied chunk is treated as a successful idempotent retry; any other mismatch is rejected. Providers that materialize optional integer fields may send 0 in overwrite mode; that compatibility value is ignored."}},
"examples":[{"file_path":"notes.txt","content":"hello world"},
{"file_path":"report.html","content":"<section>next chunk</section>","mode":"append","expected_offset":8192}]})json",
        write_capabilities},
    BuiltinIdentity{
        "edit",
        "Edit a file by replacing a specific string with another. The old_string must be unique in the file "
        "unless replace_all is true.",
        R"json({"type":"object","additionalProperties":false,"required":["file_path","old_string","new_string"],
"properties":{
"file_path":{"type":"string","description":"Required. Path to the file to edit. Always provide this exact field name: 'file_path'."},
"old_string":{"type":"string","description":"Required. The exact string to replace. It must be unique unless replace_all=true."},
"new_string":{"type":"string","description":"Required. The replacement string."},
"replace_all":{"type":"boolean","description":"Optional. Replace all occurrences. Default: false."}},
"examples":[{"file_path":"src/lib.rs","old_string":"old_value","new_string":"new_value"},
{"file_path":"src/lib.rs","old_string":"foo","new_string":"bar","replace_all":true}]})json",
        file_change_capabilities},
    BuiltinIdentity{"patch",
                    "Apply a unified diff patch to a file. Use this for complex multi-line edits where the "
                    "edit tool would be "
                    "cumbersome. The diff must be in unified diff format with @@ hunk headers.",
                    R"json({"type":"object","additionalProperties":false,"required":["file_path","diff"],
"properties":{
"file_path":{"type":"string","description":"Required. Path to the file to patch. Always provide this exact field name: 'file_path'."},
"diff":{"type":"string","description":"Required. Unified diff content with @@ hunk headers."}},
"examples":[{"file_path":"src/lib.rs","diff":"@@ -1,3 +1,3 @@\n line1\n-old_line\n+new_line\n line3"}]})json",
                    file_change_capabilities},
    BuiltinIdentity{
        "bash",
        "Execute a shell command in the workspace directory. On Windows this runs in a hidden PowerShell "
        "session, not GNU bash. Use for running commands, installing packages, and running tests.",
        R"json({"type":"object","additionalProperties":false,"required":["command"],
"properties":{
"command":{"type":"string","description":"Required. The exact shell command to execute. Always provide this exact field name: 'command'. On Windows the command must be PowerShell-compatible; the tool provides a small compatibility shim for curl, wget, bare HTTP verbs (GET/POST/PUT/PATCH/DELETE/OPTIONS), which, and head."},
"timeout":{"type":"integer","description":"Optional. Timeout in milliseconds. Default: 120000. Values below 1000 are clamped to 1000 to avoid accidental immediate timeouts."}},
"examples":[{"command":"ctest --test-dir build -R '^Skill'"},{"command":"npm test","timeout":300000}]})json",
        default_tool_capabilities},
    BuiltinIdentity{"grep",
                    "Search for a pattern in files using ripgrep. Returns matching lines with file paths and "
                    "line numbers.",
                    R"json({"type":"object","additionalProperties":false,"required":["pattern"],
"properties":{
"pattern":{"type":"string","description":"Required. Regular expression pattern to search for. Always provide this exact field name: 'pattern'."},
"path":{"type":"string","description":"Optional. Directory or file to search in. Default: workspace root."},
"glob":{"type":"string","description":"Optional. Glob pattern to filter files, for example '*.rs' or '*.{ts,tsx}'."},
"context":{"type":"integer","description":"Optional. Number of context lines to show before and after matches."},
"-i":{"type":"boolean","description":"Optional. Case insensitive search."}},
"examples":[{"pattern":"TODO"},{"pattern":"fn main","path":"src","glob":"*.rs","context":2}]})json",
                    grep_capabilities},
    BuiltinIdentity{"glob", "Find files matching a glob pattern. Returns a list of file paths.",
                    R"json({"type":"object","additionalProperties":false,"required":["pattern"],
"properties":{
"pattern":{"type":"string","description":"Required. Glob pattern to match, for example '**/*.rs' or 'src/**/*.ts'. Always provide this exact field name: 'pattern'."},
"path":{"type":"string","description":"Optional. Base directory for the search. Default: workspace root."},
"limit":{"type":"integer","minimum":1,"maximum":1000,"description":"Optional. Maximum paths to return. Default: 200; maximum: 1000."},
"cursor":{"type":"string","description":"Optional. Omit on the first call. On a continuation, copy the exact opaque cursor returned by the previous glob call; never invent a placeholder."}},
"examples":[{"pattern":"**/*.rs"},{"pattern":"*.md","path":"docs"}]})json",
                    paged_reader_capabilities},
    // The code-intelligence tools take a "path" at least; their full schemas
    // come with their implementations.
    BuiltinIdentity{"code_symbols", "List the symbols defined in a file or directory of the workspace.",
                    R"json({"type":"object","properties":{"path":{"type":"string"}}})json",
                    code_intelligence_capabilities},
    BuiltinIdentity{"code_navigation", "Find definitions and references of a symbol in the workspace.",
                    R"json({"type":"object","properties":{"path":{"type":"string"}}})json",
                    code_intelligence_capabilities},
    BuiltinIdentity{"code_diagnostics", "Report compiler and linter diagnostics for a file or directory.",
                    R"json({"type":"object","properties":{"path":{"type":"string"}}})json",
                    code_intelligence_capabilities},
    BuiltinIdentity{
        "git",
        "Run a git operation in the workspace repository: status, log, diff, branch (list or create), "
        "checkout, stash (list or create), remote, worktree (list, add or remove). No shell is involved; "
        "revisions, branch names and paths are passed to git as data, and values that start with '-' are "
        "refused where git would read them as options.",
        R"json({"type":"object","additionalProperties":false,"required":["command"],
"properties":{
"command":{"type":"string","enum":["status","log","diff","branch","checkout","stash","remote","worktree"],"description":"Required. The git operation to run."},
"target":{"type":"string","description":"Optional, diff. A revision, a range (main..HEAD) or a path to diff the working tree against. Default: the working tree against the index. Write a path that starts with '-' as './-name'."},
"name":{"type":"string","description":"Optional, branch. Create a branch of this name; without it the branches are listed."},
"base":{"type":"string","description":"Optional, branch. Where the new branch starts. Default: HEAD."},
"reference":{"type":"string","description":"Required for checkout. The branch, tag or commit to check out."},
"force":{"type":"boolean","description":"Optional, checkout and worktree remove. Discard local changes. Default: false."},
"message":{"type":"string","description":"Optional, stash. Stash the working tree changes with this message; without message and include_untracked the stashes are listed."},
"include_untracked":{"type":"boolean","description":"Optional, stash. Stash untracked files too. Default: false."},
"subcommand":{"type":"string","enum":["list","add","remove"],"description":"Optional, worktree. Default: list."},
"branch":{"type":"string","description":"Required for worktree add. The branch the new worktree checks out."},
"new_branch":{"type":"boolean","description":"Optional, worktree add. Create the branch from HEAD. Default: false."},
"path":{"type":"string","description":"Worktree add (optional; default: beside the workspace) and remove (required). The worktree's directory."},
"limit":{"type":"integer","minimum":1,"maximum":200,"description":"Optional. log: commits to show (default 20). Listings (branch, stash, remote, worktree): items per page (default 50 for branches and remotes, 10 for stashes and worktrees). Maximum: 200."},
"cursor":{"type":"string","description":"Optional, listings. Omit on the first call. On a continuation, copy the exact opaque cursor returned by the previous git call; never invent a placeholder."}},
"examples":[{"command":"status"},{"command":"log","limit":5},{"command":"diff","target":"HEAD~1"},
{"command":"branch","name":"feature/x","base":"main"},{"command":"stash","message":"wip"},
{"command":"worktree","subcommand":"add","branch":"feature/x"}]})json",
        git_capabilities},
    BuiltinIdentity{"web_fetch",
                    "Fetch content from a URL and convert to text or markdown. Supports HTML to Markdown "
                    "conversion and text "
                    "extraction from PDF documents. 5MB download size limit and capped tool output. "
                    "Configurable timeout (max "
                    "120 seconds).",
                    R"json({"type":"object","additionalProperties":false,"required":["url"],
"properties":{
"url":{"type":"string","description":"Required. The URL to fetch content from. Must start with http:// or https://. Always provide this exact field name: 'url'."},
"format":{"type":"string","enum":["markdown","text","html"],"description":"Optional. Output format. Default: markdown."},
"timeout":{"type":"integer","description":"Optional. Timeout in seconds. Default: 30. Maximum: 120."},
"body_only":{"type":"boolean","description":"Optional. For HTML responses, extract the body element before conversion. Default: true."},
"offset":{"type":"integer","minimum":0,"description":"Optional. Character offset into the converted content. Default: 0."},
"max_chars":{"type":"integer","minimum":1,"maximum":100000,"description":"Optional. Maximum converted characters to return. Default: 50000; maximum: 100000."}},
"examples":[{"url":"https://example.com"},{"url":"https://example.com","format":"text","timeout":15}]})json",
                    web_fetch_capabilities},
    BuiltinIdentity{
        "web_search",
        "Search the web using multiple search engines. Aggregates results from multiple engines (DuckDuckGo, "
        "Wikipedia, Brave, Bing, Sogou, 360, Google, Baidu, Bing China, etc.). Supports proxy configuration "
        "for "
        "anti-crawler protection. Returns deduplicated and ranked results. Google and Baidu use a headless "
        "browser; "
        "Bing China uses its HTTP RSS endpoint.",
        R"json({"type":"object","additionalProperties":false,"required":["query"],
"properties":{
"query":{"type":"string","description":"Required. The search query. Always provide this exact field name: 'query'."},
"engines":{"type":"array","items":{"type":"string"},"description":"Optional. List of search engines to use. Default: [\"ddg\",\"wiki\"]. Available: ddg (DuckDuckGo), brave (Brave Search), bing (Bing RSS), wiki (Wikipedia), sogou (Sogou), 360 / so360 (360 Search), bing_cn (Bing China RSS), g / google (Google, headless), baidu (Baidu, headless)."},
"limit":{"type":"integer","description":"Optional. Maximum number of results to return. Default: 10. Maximum: 50."},
"timeout":{"type":"integer","description":"Optional. Search timeout in seconds. Default: 10. Maximum: 60."},
"proxy":{"type":"string","description":"Optional. Proxy URL, for example http://127.0.0.1:8080 or socks5://127.0.0.1:1080."},
"format":{"type":"string","enum":["text","json"],"description":"Optional. Output format. Default: text."}},
"examples":[{"query":"Velkan async trait"},
{"query":"NYX Vure GitHub","engines":["ddg","wiki"],"limit":5,"format":"json"},
{"query":"最新新闻","engines":["baidu","bing_cn"],"limit":10}]})json",
        web_search_capabilities},
    BuiltinIdentity{
        "batch",
        "Execute multiple independent tool calls in parallel. Use this when you need to run several tools "
        "that "
        "don't depend on each other's results — it's faster than calling them one at a time. Each invocation "
        "specifies a tool name and its arguments.",
        R"json({"type":"object","additionalProperties":false,"required":["invocations"],
"properties":{
"invocations":{"type":"array","description":"List of tool calls to execute in parallel","minItems":1,"maxItems":32,
"items":{"type":"object","additionalProperties":false,"required":["tool","args"],"properties":{
"id":{"type":"string","description":"Optional caller-defined result correlation ID."},
"tool":{"type":"string","description":"Required. Name of the tool to call."},
"args":{"type":"object","description":"Required. Arguments to pass to the tool as a JSON object."}}}},
"max_concurrency":{"type":"integer","minimum":1,"maximum":16,"description":"Maximum concurrent calls. Default 8; maximum 16. Mutating or non-idempotent tools are automatically serialized."}},
"examples":[{"invocations":[{"tool":"read","args":{"file_path":"README.md"}},{"tool":"glob","args":{"pattern":"**/*.rs"}}]}]})json",
        default_tool_capabilities},
    BuiltinIdentity{"generate_object",
                    "Generate a JSON object that strictly conforms to a provided JSON Schema. Use when you "
                    "need structured "
                    "output: extracting fields from text, classifying data, converting natural language to "
                    "typed records, or "
                    "producing machine-readable results. Returns the validated object on success.",
                    R"json({"type":"object","additionalProperties":false,"required":["schema","prompt"],
"properties":{
"schema":{"type":"object","description":"JSON Schema that the output object must conform to"},
"schema_name":{"type":"string","default":"result","description":"Short name for the schema (used internally for tool naming)"},
"schema_description":{"type":"string","description":"Optional description of what the schema represents"},
"prompt":{"type":"string","description":"The prompt describing what object to generate or extract"},
"system":{"type":"string","description":"Optional system prompt to guide generation"},
"mode":{"type":"string","enum":["auto","strict","json","tool","prompt"],"default":"auto","description":"Output mode. 'auto' selects the best mode for the provider. 'tool' uses tool-calling (most reliable cross-provider). 'strict' uses OpenAI native JSON schema. 'json' uses json_object mode. 'prompt' appends schema to prompt."},
"max_repair_attempts":{"type":"integer","default":2,"minimum":0,"maximum":5,"description":"Maximum repair attempts if output fails validation (0-5)"},
"include_raw_text":{"type":"boolean","default":false,"description":"Include the raw model text/tool arguments used to extract the final value. Defaults to false to avoid exposing reasoning-channel text."},
"timeout_ms":{"type":"integer","minimum":1000,"maximum":600000,"description":"Independent generation deadline in milliseconds. Default 120000; maximum 600000."}}})json",
                    default_tool_capabilities},
    BuiltinIdentity{"program",
                    "Run a sandboxed JavaScript PTC script. The script defines async function run(ctx, "
                    "inputs) and may call "
                    "only allowed ctx tools.",
                    R"json({"type":"object","additionalProperties":false,"required":["type"],
"properties":{
"type":{"type":"string","description":"Required. Program kind. Only \"script\" is supported.","enum":["script"]},
"inputs":{"type":"object","description":"Optional. JSON inputs passed to the script as the second argument."},
"language":{"type":"string","description":"Script language. Only JavaScript is supported.","enum":["javascript"]},
"source":{"type":"string","description":"Inline JavaScript source defining async function run(ctx, inputs)."},
"path":{"type":"string","description":"Workspace-relative path to a .js or .mjs script defining async function run(ctx, inputs). Used when source is omitted."},
"allowed_tools":{"type":"array","description":"Tool names the script may call through ctx. Defaults to all registered tools except program.","items":{"type":"string"}},
"limits":{"type":"object","description":"Optional timeoutMs, maxToolCalls, and maxOutputBytes.","additionalProperties":false,
"properties":{"timeoutMs":{"type":"integer","minimum":1},"maxToolCalls":{"type":"integer","minimum":1},"maxOutputBytes":{"type":"integer","minimum":1}}}}})json",
                    default_tool_capabilities},
    BuiltinIdentity{
        "search_skills",
        "Search available skills by name, tag, description, or content. Use this before invoking Skill when "
        "specialized instructions may help.",
        R"json({"type":"object","additionalProperties":false,"required":["query"],
"properties":{
"query":{"type":"string","description":"Short search query for the skill you need."},
"limit":{"type":"integer","minimum":1,"maximum":20,"description":"Maximum number of skills to return. Defaults to 5."}}})json",
        default_tool_capabilities},
    BuiltinIdentity{
        "Skill",
        "Invoke a skill with temporary permission grants. Use a JSON object with the canonical shape "
        "{\"skill_name\":\"<skill-name>\",\"prompt\":\"<optional prompt>\"}. Always send the skill name in "
        "the "
        "'skill_name' field. Do not use aliases such as 'name' or 'skillName', and do not wrap the payload "
        "in "
        "'input' or 'arguments'. The skill's allowed-tools are granted during execution and revoked after "
        "completion.",
        R"json({"type":"object","additionalProperties":false,"required":["skill_name"],
"properties":{
"skill_name":{"type":"string","description":"Required. Canonical skill identifier to invoke. Always provide this exact field name: 'skill_name'."},
"prompt":{"type":"string","description":"Optional prompt or query to pass to the skill after it is loaded."}},
"examples":[{"skill_name":"code-review"},{"skill_name":"code-review","prompt":"Review this patch for correctness and regressions."}]})json",
        default_tool_capabilities},
    // The delegation tools as they are offered with an empty agent catalog.
    BuiltinIdentity{
        "task",
        "Delegate a bounded task to a specialized child run. Choose the canonical worker name from the live "
        "agent "
        "catalog. Custom agents from agent_dirs and .nyx/agents are supported; .claude/agents is read for "
        "compatibility.",
        R"json({"type":"object","additionalProperties":false,"required":["agent","description","prompt"],
"properties":{
"agent":{"type":"string","description":"Required. Canonical agent type to use. Always provide this exact field name: 'agent'. Live agent catalog:\n","examples":[]},
"description":{"type":"string","description":"Required. Short task label for display and tracking. Always provide this exact field name: 'description'."},
"prompt":{"type":"string","description":"Required. Detailed instruction for the delegated child run. Always provide this exact field name: 'prompt'."},
"background":{"type":"boolean","description":"Optional. Run the task in the background. Default: false.","default":false},
"max_steps":{"type":"integer","description":"Optional. Maximum number of steps for this task."},
"output_schema":{"type":"object","description":"Optional. JSON Schema object the delegated result must satisfy. When provided, the child output is coerced into a validated structured object and returned in metadata."}},
"examples":[{"agent":"explore","description":"Find C++ source files","prompt":"Search the workspace for C++ source files and summarize the layout."},
{"agent":"general","description":"Investigate test failure","prompt":"Inspect the failing tests and explain the root cause.","max_steps":6}]})json",
        default_tool_capabilities},
    BuiltinIdentity{
        "parallel_task",
        "Fan out 2 or more INDEPENDENT subtasks as delegated child runs that execute concurrently; results "
        "are "
        "returned when all complete. By default any failed child makes the tool fail; evidence-gathering "
        "callers "
        "may set allow_partial_failure=true to continue when at least one child succeeds. Transient provider "
        "failures may be retried once only for explicitly read-only branches; successful and potentially "
        "mutating "
        "branches are never replayed. Use this only when the work genuinely splits into branches that can be "
        "investigated or implemented separately. Do not use it for trivial, conversational, single-step, or "
        "dependent work. Choose canonical worker names from the live agent catalog.",
        R"json({"type":"object","additionalProperties":false,"required":["tasks"],
"properties":{
"tasks":{"type":"array","minItems":1,"maxItems":32,"description":"List of tasks to execute in parallel. Each task runs as an independent delegated child run concurrently.",
"items":{"type":"object","additionalProperties":false,"required":["agent","description","prompt"],"properties":{
"agent":{"type":"string","description":"Required. Canonical agent type to use. Always provide this exact field name: 'agent'. Live agent catalog:\n","examples":[]},
"description":{"type":"string","description":"Required. Short task label for display and tracking."},
"prompt":{"type":"string","description":"Required. Detailed instruction for the delegated child run."},
"background":{"type":"boolean","default":false,"description":"Optional. Run this delegated child task in the background. Default: false."},
"max_steps":{"type":"integer","description":"Optional. Maximum number of tool/model steps for this delegated child task."},
"output_schema":{"type":"object","description":"Optional. JSON Schema object the delegated child result must satisfy. When provided, the validated object is returned in each result's metadata."}}}},
"allow_partial_failure":{"type":"boolean","default":false,"description":"Optional. Defaults to false. When true, the parallel_task tool succeeds if at least one child task succeeds, while preserving failed child results in the output and metadata."},
"timeout_ms":{"type":"integer","minimum":1,"description":"Optional total timeout in milliseconds. On timeout, completed child results are returned and unfinished children are marked failed."},
"min_success_count":{"type":"integer","minimum":1,"description":"Optional successful child count that is enough to return early. Early return is only used when allow_partial_failure is true."}},
"examples":[{"tasks":[{"agent":"explore","description":"Find C++ source files","prompt":"List C++ source files under src/."},
{"agent":"explore","description":"Find tests","prompt":"List test files and summarize their purpose."}]}]})json",
        default_tool_capabilities},
};

}  // namespace

// A view of the table itself in its own order, not a copy. It stays valid for the whole run, and a
// reference to one of its elements can go straight to builtin_schema or builtin_definition.
std::span<const BuiltinIdentity> builtin_identities() { return kIdentities; }

// Finds a tool by its exact name, case included: "Skill" is in the table, "skill" is not. An
// unknown name is an exception and not an empty result, so this is meant for names known to be
// built in; a name that comes from a model has to be checked by other means first.
const BuiltinIdentity& builtin_identity(std::string_view name) {
  // A plain scan is enough for a table of about twenty entries, and it leaves their order free,
  // where a binary search would need them sorted by name.
  const auto it = std::find_if(kIdentities.begin(), kIdentities.end(),
                               [&](const BuiltinIdentity& identity) { return identity.name == name; });
  // Has to come before the dereference below, as the end iterator points at no entry. The view is
  // turned into a string first because a string literal and a string_view cannot be joined with +.
  if (it == kIdentities.end()) throw std::out_of_range("no built-in tool named " + std::string(name));
  // Returns the table's own entry. Callers should bind it to a reference: a copy has the same
  // contents but another address, and builtin_schema goes by the address.
  return *it;
}

// Gives the parsed schema of a table entry. The reference points into a list that lives as long as
// the process and is not changed after it is built, so callers may keep it. The first call parses
// the schemas of all tools, not just the one asked for; later calls only work out a position.
const json::SharedValue& builtin_schema(const BuiltinIdentity& identity) {
  // Every session and child run registers these tools and copies their
  // definitions: parse each schema once for the process and share it.
  static const std::vector<json::SharedValue> schemas = [] {
    // The initialiser of a function-local static runs once, even when several threads get here
    // together: the others wait until the list is complete. If a parse throws, the static stays
    // uninitialised, the exception reaches the caller, and the next call tries again. One
    // malformed schema therefore makes the lookup fail for every tool, not only for its own.
    std::vector<json::SharedValue> out;
    out.reserve(kIdentities.size());
    // Goes through the table in order and leaves nothing out, so the schema at position n belongs
    // to the identity at position n. Skipping an entry or sorting here would hand tools the schema
    // of another one, with no error.
    for (const auto& i : kIdentities) out.push_back(json::Value::parse(i.parameters));
    return out;
  }();
  // The distance from the start of the table is the entry's position: read is 0, ls is 1, write is
  // 2, so the schema of write is schemas[2]. This holds only for a reference to an element of
  // kIdentities, as builtin_identity and builtin_identities give it.
  const auto index = static_cast<std::size_t>(&identity - kIdentities.data());
  if (index >= schemas.size()) throw std::out_of_range("not a built-in tool identity");
  return schemas[index];
}

// Builds the definition of a tool as the model sees it: name, description and parameters. The
// capability function is not part of it. The identity has to be an entry of the table, because its
// schema is looked up by position, and the first call bears the cost of parsing all schemas.
llm::ToolDefinition builtin_definition(const BuiltinIdentity& identity) {
  // Name and description become strings of the definition's own, while the parsed schema comes
  // from the shared list, so registering the tools again for another session parses nothing.
  return {std::string(identity.name), std::string(identity.description), builtin_schema(identity)};
}

}  // namespace nyx::tools::builtin
