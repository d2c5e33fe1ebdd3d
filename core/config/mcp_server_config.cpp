/*
 * Reads the settings of one MCP server from a JSON object and renders them as one line with
 * credentials masked. McpServerConfig::from_json settles the transport first, then the name, then
 * the optional settings. A transport given as an object goes through the strict RecordReader path,
 * while one given as text takes its fields from the outer object through helpers that turn
 * ill-typed lists and maps into empty ones. The OAuth reader is strict as well, but its caller
 * absorbs the json::Error it throws.
 */
#include "core/config/mcp_server_config.hpp"

#include <fmt/format.h>

#include <string_view>

#include "base/debug/form.hpp"
#include "base/debug/secret_form.hpp"
#include "base/json/as_u64.hpp"
#include "base/json/error.hpp"
#include "base/json/record_reader.hpp"

namespace nyx::mcp {
namespace {

// The order is part of the logic: McpTransportConfig::from_json uses the position of a tag as its
// case number. The spelling "streamable_http" is not listed, so only the text form accepts it.
constexpr std::string_view kTransportTags[] = {"stdio", "http", "streamable-http"};
constexpr std::string_view kStdioFields[] = {"type", "command", "args"};
constexpr std::string_view kHttpFields[] = {"type", "url", "headers"};
constexpr std::string_view kOAuthFields[] = {"auth_url", "token_url",    "client_id",   "client_secret",
                                             "scopes",   "redirect_uri", "access_token"};

using StringMap = std::map<std::string, std::string>;

// obj must already be known to be an object. The result points into obj and lasts only as long as
// that member does. A member holding JSON null gives a non-null pointer, so callers can tell it
// from an absent one.
const json::Value* member(const json::Value& obj, std::string_view key) {
  const auto& o = obj.get_ref<const json::Value::object_t&>();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

// The lenient forms: a list of texts / an object of texts, else empty.
std::vector<std::string> texts_or_empty(const json::Value* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const auto& item : *v) {
    // One item that is not text discards the whole list: ["a", 1] gives an empty list, not ["a"].
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

StringMap text_map_or_empty(const json::Value* v) {
  StringMap out;
  if (!v || !v->is_object()) return out;
  for (const auto& [k, item] : v->items()) {
    // The same all-or-nothing rule holds for env and for text-form headers: {"X":"1","N":2} gives
    // an empty map.
    if (!item.is_string()) return {};
    out.emplace(k, item.get<std::string>());
  }
  return out;
}

// A member of the wrong type is reported like an absent one, so "name": 5 fails with the
// missing-field error for name.
std::string required_text(const json::Value& obj, std::string_view key) {
  const json::Value* v = member(obj, key);
  if (!v || !v->is_string()) throw json::missing_field(key);
  return v->get<std::string>();
}

// The transport named by text, its fields taken from the outer object.
McpTransportConfig transport_from_outer(const std::string& tag, const json::Value& outer) {
  if (tag == "stdio") {
    return {
        McpTransportConfig::Stdio{required_text(outer, "command"), texts_or_empty(member(outer, "args"))}};
  }
  if (tag == "http") {
    return {
        McpTransportConfig::Http{required_text(outer, "url"), text_map_or_empty(member(outer, "headers"))}};
  }
  // Both spellings give the same variant, and kind() reports either of them as "streamable-http".
  if (tag == "streamable-http" || tag == "streamable_http") {
    return {McpTransportConfig::StreamableHttp{required_text(outer, "url"),
                                               text_map_or_empty(member(outer, "headers"))}};
  }
  throw json::unknown_variant(tag, kTransportTags);
}

std::uint64_t timeout_or_default(const json::Value* v) {
  if (v) {
    // Zero is a valid reading and is returned as it is; only an absent value or one as_u64 rejects
    // reaches the fallback. That fallback must match the member default in the header, because
    // from_json overwrites the member in every case.
    if (const auto n = json::as_u64(*v)) return *n;
  }
  return 60;
}

}  // namespace

const char* McpTransportConfig::kind() const {
  // The case numbers follow the order of the alternatives in the variant, so reordering those
  // changes the names returned here.
  switch (value.index()) {
    case 0: return "stdio";
    case 1: return "http";
    default: return "streamable-http";
  }
}

McpTransportConfig McpTransportConfig::from_json(const json::Value& v) {
  if (!v.is_object()) throw json::invalid_type(v, "internally tagged enum McpTransportConfig");
  const json::Value* tag = member(v, "type");
  if (!tag) throw json::missing_field("type");
  // An unknown tag leaves by exception, so the default case stands for the third tag alone.
  switch (json::variant_index(*tag, kTransportTags)) {
    case 0: {
      json::RecordReader r(v, "struct variant McpTransportConfig::Stdio", kStdioFields);
      // defaulted covers only an absent "args"; a present one of the wrong type throws, unlike in
      // the text form.
      return {Stdio{r.required<std::string>("command"), r.defaulted<std::vector<std::string>>("args", {})}};
    }
    case 1: {
      json::RecordReader r(v, "struct variant McpTransportConfig::Http", kHttpFields);
      return {Http{r.required<std::string>("url"), r.defaulted<StringMap>("headers", {})}};
    }
    default: {
      json::RecordReader r(v, "struct variant McpTransportConfig::StreamableHttp", kHttpFields);
      return {StreamableHttp{r.required<std::string>("url"), r.defaulted<StringMap>("headers", {})}};
    }
  }
}

// Four texts are required. Ill-typed scopes throw too, which costs the server its whole OAuth
// block and not just the scopes.
OAuthConfig OAuthConfig::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct OAuthConfig", kOAuthFields);
  OAuthConfig c;
  c.auth_url = r.required<std::string>("auth_url");
  c.token_url = r.required<std::string>("token_url");
  c.client_id = r.required<std::string>("client_id");
  c.client_secret = r.optional<std::string>("client_secret");
  c.scopes = r.defaulted<std::vector<std::string>>("scopes", {});
  c.redirect_uri = r.required<std::string>("redirect_uri");
  c.access_token = r.optional<std::string>("access_token");
  return c;
}

McpServerConfig McpServerConfig::from_json(json::Value v) {
  if (!v.is_object()) throw json::invalid_type(v, "a map");

  // Checked before the name, so an empty object reports the missing transport.
  const json::Value* transport = member(v, "transport");
  if (!transport) throw json::missing_field("transport");

  McpServerConfig c;
  if (transport->is_object()) {
    c.transport = McpTransportConfig::from_json(*transport);
  } else if (transport->is_string()) {
    c.transport = transport_from_outer(transport->get<std::string>(), v);
  } else {
    throw json::Error("transport must be a string or object");
  }

  c.name = required_text(v, "name");

  // Only a JSON boolean counts: the text "false" leaves the server enabled.
  if (const json::Value* e = member(v, "enabled"); e && e->is_boolean()) c.enabled = e->get<bool>();
  c.env = text_map_or_empty(member(v, "env"));

  if (const json::Value* o = member(v, "oauth"); o && !o->is_null()) {
    try {
      // The assignment happens only after a complete read, so a failure halfway leaves c.oauth
      // empty and not partly filled.
      c.oauth = OAuthConfig::from_json(*o);
    } catch (const json::Error&) {
      // An unreadable OAuth block leaves the server without OAuth.
    }
  }

  const json::Value* timeout = member(v, "tool_timeout_secs");
  // The camel-case key is tried only when the snake-case one is absent, not when it is ill-formed:
  // "x" beside a good toolTimeoutSecs of 30 gives 60.
  if (!timeout) timeout = member(v, "toolTimeoutSecs");
  c.tool_timeout_secs = timeout_or_default(timeout);
  return c;
}

// The transport and OAuth parts are built first and then placed in the outer text. Names of
// headers and env entries stay visible while their values are masked, so a new field that holds a
// credential must go through secret_form or secret_values_form.
std::string McpServerConfig::debug_string() const {
  std::string t;
  if (const auto* s = std::get_if<McpTransportConfig::Stdio>(&transport.value)) {
    t = fmt::format("Stdio {{ command: {}, args: {} }}", debug::form(s->command), debug::form(s->args));
  } else if (const auto* h = std::get_if<McpTransportConfig::Http>(&transport.value)) {
    t = fmt::format("Http {{ url: {}, headers: {} }}", debug::form(h->url),
                    debug::secret_values_form(h->headers));
  } else {
    // The two branches above have ruled out the other alternatives, so this get finds the one it
    // asks for.
    const auto& sh = std::get<McpTransportConfig::StreamableHttp>(transport.value);
    t = fmt::format("StreamableHttp {{ url: {}, headers: {} }}", debug::form(sh.url),
                    debug::secret_values_form(sh.headers));
  }
  std::string o = "None";
  if (oauth) {
    o = fmt::format(
        "Some(OAuthConfig {{ auth_url: {}, token_url: {}, client_id: {}, client_secret: {}, scopes: {}, "
        "redirect_uri: {}, access_token: {} }})",
        debug::form(oauth->auth_url), debug::form(oauth->token_url), debug::form(oauth->client_id),
        debug::secret_form(oauth->client_secret), debug::form(oauth->scopes),
        debug::form(oauth->redirect_uri), debug::secret_form(oauth->access_token));
  }
  return fmt::format(
      "McpServerConfig {{ name: {}, transport: {}, enabled: {}, env: {}, oauth: {}, tool_timeout_secs: {} }}",
      debug::form(name), t, enabled, debug::secret_values_form(env), o, tool_timeout_secs);
}

}  // namespace nyx::mcp
