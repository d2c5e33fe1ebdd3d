/*
 * Converts between JSON values and the typed MCP messages. Outgoing envelopes are streamed through
 * a json::Writer into one line of text, while params are first built as a json::Value and handed
 * to the envelope. Incoming values are read field by field through a json::RecordReader, and a
 * missing required field or a wrong type throws json::Error. Reading is lenient where a stray
 * message must not stop the client: answer_to turns a failed read into no match, an unknown
 * content kind becomes text, and a notification falls back to defaults or Other. No state is kept
 * between calls.
 */
#include "core/mcp/protocol.hpp"

#include <fmt/format.h>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/writer.hpp"

namespace nyx::mcp {
namespace {

constexpr std::string_view kNotificationFields[] = {"jsonrpc", "method", "params"};
constexpr std::string_view kResponseFields[] = {"jsonrpc", "id", "result", "error"};
constexpr std::string_view kErrorFields[] = {"code", "message", "data"};
constexpr std::string_view kCapabilityFields[] = {"tools", "resources", "prompts", "logging"};
constexpr std::string_view kListChangedFields[] = {"listChanged"};
constexpr std::string_view kResourcesFields[] = {"subscribe", "listChanged"};
constexpr std::string_view kServerInfoFields[] = {"name", "version"};
constexpr std::string_view kInitializeResultFields[] = {"protocolVersion", "capabilities", "serverInfo"};
// Besides naming the fields for the reader, this table decides what counts as an extra key in
// McpToolAnnotations::from_json. A new annotation field must be added here too, or its value also
// lands in `extra`.
constexpr std::string_view kAnnotationFields[] = {"title", "readOnlyHint", "destructiveHint",
                                                  "idempotentHint", "openWorldHint"};
constexpr std::string_view kToolFields[] = {"name",         "title",       "description", "inputSchema",
                                            "outputSchema", "annotations", "icons",       "_meta"};
constexpr std::string_view kListToolsFields[] = {"tools"};
constexpr std::string_view kResourceFields[] = {"uri", "mimeType", "text", "blob"};
constexpr std::string_view kTextFields[] = {"type", "text"};
constexpr std::string_view kImageFields[] = {"type", "data", "mimeType"};
constexpr std::string_view kResourceItemFields[] = {"type", "resource"};
constexpr std::string_view kCallResultFields[] = {"content", "structuredContent", "isError", "_meta"};

// Backs both to_text methods, so T needs a to_json(json::Writer&). The reserved 128 bytes are only
// a starting capacity; longer records grow the string.
template <class T>
std::string compact_record_line(const T& record) {
  std::string out;
  out.reserve(128);
  json::Writer w(out);
  record.to_json(w);
  return out;
}

// A capability member: absent or null is none, an object is read, anything
// else is refused.
template <class T, class Read>
std::optional<T> read_capability(const json::RecordReader& r, std::string_view name, Read read) {
  // Presence itself carries meaning: {"tools":{}} gives an engaged capability with default flags,
  // while {} or {"tools":null} gives nullopt. {"tools":true} throws, because a server that sends a
  // bare flag has not sent the expected form.
  const json::Value* v = r.find(name);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_object()) throw json::invalid_type(*v, fmt::format("struct {}", name));
  return read(*v);
}

// The pointer refers into `params`, so it is valid only while that value lives unchanged. Absent
// params and params that are an array both read as having no members. A member that holds null
// still gives a non-null pointer.
const json::Value* param_member(const std::optional<json::Value>& params, std::string_view key) {
  if (!params || !params->is_object()) return nullptr;
  auto it = params->find(key);
  return it == params->end() ? nullptr : &*it;
}

// Numbers only, with no conversion from text: 2 gives 2.0, while "2", null and a missing member
// give nullopt.
std::optional<double> param_number(const json::Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

}  // namespace

void JsonRpcRequest::to_json(json::Writer& w) const {
  // Members appear in the order of these calls, unlike the keys inside `params`, which come out in
  // ascending order.
  w.begin_object().field("jsonrpc", jsonrpc).field("id", id).field("method", method);
  // Absent params leave the member out altogether instead of writing null.
  w.optional_field("params", params);
  w.end_object();
}

std::string JsonRpcRequest::to_text() const { return compact_record_line(*this); }

void JsonRpcNotification::to_json(json::Writer& w) const {
  w.begin_object().field("jsonrpc", jsonrpc).field("method", method);
  w.optional_field("params", params);
  w.end_object();
}

std::string JsonRpcNotification::to_text() const { return compact_record_line(*this); }

JsonRpcNotification JsonRpcNotification::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct JsonRpcNotification", kNotificationFields);
  // The constructor demands a method, so a placeholder is built and then overwritten. This also
  // replaces the preset "2.0" with whatever the message carried; the text is stored without being
  // compared to "2.0".
  JsonRpcNotification n(std::string{}, std::nullopt);
  n.jsonrpc = r.required<std::string>("jsonrpc");
  n.method = r.required<std::string>("method");
  n.params = r.optional<json::Value>("params");
  return n;
}

JsonRpcError JsonRpcError::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct JsonRpcError", kErrorFields);
  // Braced initializers run left to right, so a bad code is reported before a bad message. The
  // code must fit 32 signed bits: -32601 is read, 3000000000 throws.
  return {r.required<std::int32_t>("code"), r.required<std::string>("message"),
          r.optional<json::Value>("data")};
}

JsonRpcResponse JsonRpcResponse::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct JsonRpcResponse", kResponseFields);
  JsonRpcResponse out;
  out.jsonrpc = r.required<std::string>("jsonrpc");
  // A null id reads as no id. A string, a negative number or a fraction throws instead of being
  // converted.
  out.id = r.optional<std::uint64_t>("id");
  // Result and error are read independently of each other, so a message with neither or with both
  // still gives a response; callers have to look at both.
  out.result = r.optional<json::Value>("result");
  out.error = r.optional<JsonRpcError>("error");
  return out;
}

JsonRpcResponse JsonRpcResponse::parse(std::string_view text) {
  return from_json(json::parse(text, json::kRecordParse));
}

std::optional<JsonRpcResponse> answer_to(const json::Value& message, std::uint64_t id) {
  // The object test has to come first, as the lookups below need an object. A "method" member
  // rules the message out before its id is looked at, since a server numbers its own requests and
  // may reuse ours.
  if (!message.is_object() || message.contains("method")) return std::nullopt;
  auto it = message.find("id");
  // The type is tested before the value is fetched, so "4" or null never matches request 4.
  if (it == message.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() != id) return std::nullopt;
  // A matching id is not enough: {"jsonrpc":"2.0","id":4,"error":{}} lacks the error code, so the
  // read throws and the result is nullopt. The caller cannot tell this from a message meant for
  // another request.
  try {
    return JsonRpcResponse::from_json(message);
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

json::Value InitializeParams::to_value() const {
  // Started as an explicit object so that a client with no capabilities sends {} and not null.
  json::Value caps = json::Value::object();
  // An offered roots capability writes its flag even when false, whereas sampling has no settings
  // and is shown by an empty object. Capabilities not offered have no key.
  if (capabilities.roots) caps["roots"] = {{"listChanged", capabilities.roots->list_changed}};
  if (capabilities.sampling) caps["sampling"] = json::Value::object();
  return {{"protocolVersion", protocol_version},
          {"capabilities", std::move(caps)},
          {"clientInfo", {{"name", client_info.name}, {"version", client_info.version}}}};
}

InitializeParams InitializeParams::ours() {
  return {std::string(kProtocolVersion), {}, {std::string(kClientName), std::string(kClientVersion)}};
}

ServerCapabilities ServerCapabilities::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct ServerCapabilities", kCapabilityFields);
  ServerCapabilities c;
  // The default covers an absent listChanged only; {"tools":{"listChanged":null}} throws. The same
  // holds for the flags of resources and prompts below.
  c.tools = read_capability<ToolsCapability>(r, "tools", [](const json::Value& o) {
    json::RecordReader t(o, "struct ToolsCapability", kListChangedFields);
    return ToolsCapability{t.defaulted<bool>("listChanged", false)};
  });
  c.resources = read_capability<ResourcesCapability>(r, "resources", [](const json::Value& o) {
    json::RecordReader t(o, "struct ResourcesCapability", kResourcesFields);
    return ResourcesCapability{t.defaulted<bool>("subscribe", false),
                               t.defaulted<bool>("listChanged", false)};
  });
  c.prompts = read_capability<PromptsCapability>(r, "prompts", [](const json::Value& o) {
    json::RecordReader t(o, "struct PromptsCapability", kListChangedFields);
    return PromptsCapability{t.defaulted<bool>("listChanged", false)};
  });
  // Any object will do here, and its members are not looked at: {"logging":{"x":1}} counts as
  // logging support.
  c.logging = read_capability<LoggingCapability>(r, "logging",
                                                 [](const json::Value&) { return LoggingCapability{}; });
  return c;
}

InitializeResult InitializeResult::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct InitializeResult", kInitializeResultFields);
  InitializeResult out;
  // Stored as the server sent it and not compared with kProtocolVersion, so deciding whether the
  // version is acceptable is left to the caller.
  out.protocol_version = r.required<std::string>("protocolVersion");
  out.capabilities = r.required<ServerCapabilities>("capabilities");
  // ServerInfo has no from_json of its own, so the member is fetched by hand and its absence has
  // to be reported explicitly.
  const json::Value* info = r.find("serverInfo");
  if (!info) throw json::missing_field("serverInfo");
  json::RecordReader s(*info, "struct ServerInfo", kServerInfoFields);
  out.server_info = {s.required<std::string>("name"), s.required<std::string>("version")};
  return out;
}

McpToolAnnotations McpToolAnnotations::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct McpToolAnnotations", kAnnotationFields);
  McpToolAnnotations a;
  a.title = r.optional<std::string>("title");
  a.read_only_hint = r.optional<bool>("readOnlyHint");
  a.destructive_hint = r.optional<bool>("destructiveHint");
  a.idempotent_hint = r.optional<bool>("idempotentHint");
  a.open_world_hint = r.optional<bool>("openWorldHint");
  // A second pass over the object collects what the table does not name. From
  // {"readOnlyHint":true,"destructiveHint":null,"x-k":3} only "x-k" goes to `extra`: a known key
  // is judged by its name, so a null one is not collected either.
  for (const auto& [key, value] : v.items()) {
    bool known = false;
    for (auto f : kAnnotationFields) known = known || f == key;
    if (!known) a.extra[key] = json::from_value<json::Value>(value);
  }
  return a;
}

McpTool McpTool::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct McpTool", kToolFields);
  McpTool t;
  t.name = r.required<std::string>("name");
  t.title = r.optional<std::string>("title");
  t.description = r.optional<std::string>("description");
  // Required, but kept as raw JSON; the schema's own content is not examined here.
  t.input_schema = r.required<json::Value>("inputSchema");
  t.output_schema = r.optional<json::Value>("outputSchema");
  t.annotations = r.optional<McpToolAnnotations>("annotations");
  t.icons = r.defaulted<std::vector<json::Value>>("icons", {});
  t.meta = r.optional<json::Value>("_meta");
  return t;
}

ListToolsResult ListToolsResult::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct ListToolsResult", kListToolsFields);
  return {r.required<std::vector<McpTool>>("tools")};
}

json::Value CallToolParams::to_value() const {
  json::Value v = {{"name", name}};
  // Without arguments the key is left out, so the server sees no "arguments" member instead of a
  // null one.
  if (arguments) v["arguments"] = *arguments;
  return v;
}

ResourceContent ResourceContent::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct ResourceContent", kResourceFields);
  // Only the uri is required. Text and blob are not checked against each other, so a content with
  // neither is accepted.
  return {r.required<std::string>("uri"), r.optional<std::string>("mimeType"),
          r.optional<std::string>("text"), r.optional<std::string>("blob")};
}

ToolContent ToolContent::from_json(const json::Value& v) {
  if (!v.is_object()) throw json::invalid_type(v, "internally tagged enum ToolContent");
  // The tag is read before any RecordReader is made, because each kind has its own field list. A
  // missing or non-string tag throws, unlike an unknown kind.
  const json::Value* tag = json::find_member(v, "type");
  if (!tag) throw json::missing_field("type");
  if (!tag->is_string()) throw json::invalid_type(*tag, "variant identifier");
  const auto& type = tag->get_ref<const std::string&>();
  if (type == "text") {
    // A known kind is read strictly: {"type":"text"} without its text throws and is not turned
    // into placeholder text.
    json::RecordReader r(v, "struct variant ToolContent::Text", kTextFields);
    return {Text{r.required<std::string>("text")}};
  }
  if (type == "image") {
    json::RecordReader r(v, "struct variant ToolContent::Image", kImageFields);
    return {Image{r.required<std::string>("data"), r.required<std::string>("mimeType")}};
  }
  if (type == "resource") {
    json::RecordReader r(v, "struct variant ToolContent::Resource", kResourceItemFields);
    return {Resource{r.required<ResourceContent>("resource")}};
  }
  return {Text{fmt::format("[Unsupported MCP content: {}]", type)}};
}

CallToolResult CallToolResult::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct CallToolResult", kCallResultFields);
  CallToolResult out;
  // Absent content gives an empty list, but null content throws.
  out.content = r.defaulted<std::vector<ToolContent>>("content", {});
  out.structured_content = r.optional<json::Value>("structuredContent");
  // A failure reported by the tool is returned as data; exceptions from this method mean the
  // message itself could not be read.
  out.is_error = r.defaulted<bool>("isError", false);
  out.meta = r.optional<json::Value>("_meta");
  return out;
}

McpNotification McpNotification::from_json_rpc(const JsonRpcNotification& n) {
  const std::string& m = n.method;
  if (m == "notifications/tools/list_changed") return {ToolsListChanged{}};
  if (m == "notifications/resources/list_changed") return {ResourcesListChanged{}};
  if (m == "notifications/prompts/list_changed") return {PromptsListChanged{}};
  // Without params the message falls through to Other. With params of the wrong shape, such as an
  // array, no member is found and the result is a LogMessage with level "info" and null data.
  if (m == "notifications/message" && n.params) {
    LogMessage log;
    const json::Value* level = param_member(n.params, "level");
    log.level = level && level->is_string() ? level->get<std::string>() : "info";
    if (const json::Value* logger = param_member(n.params, "logger"); logger && logger->is_string())
      log.logger = logger->get<std::string>();
    const json::Value* data = param_member(n.params, "data");
    log.data = data ? *data : json::Value();
    return {std::move(log)};
  }
  if (m == "notifications/progress" && n.params) {
    Progress p;
    const json::Value* token = param_member(n.params, "progressToken");
    // A token that is not a string leaves progress_token empty: the number 1 is not turned into
    // "1".
    if (token && token->is_string()) p.progress_token = token->get<std::string>();
    // An unusable progress becomes 0.0, while an unusable total stays absent, so an unknown total
    // is not mistaken for zero.
    p.progress = param_number(param_member(n.params, "progress")).value_or(0.0);
    p.total = param_number(param_member(n.params, "total"));
    return {std::move(p)};
  }
  // Methods are compared exactly, so "notifications/Tools/list_changed" ends up here with its name
  // and params preserved.
  return {Other{m, n.params}};
}

}  // namespace nyx::mcp
