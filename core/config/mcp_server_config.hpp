#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/value.hpp"

namespace nyx::mcp {

// How to reach one MCP server.
struct McpTransportConfig {
  // The server runs as a child process speaking over its stdin and stdout.
  struct Stdio {
    std::string command;
    std::vector<std::string> args;
    friend bool operator==(const Stdio&, const Stdio&) = default;
  };
  // HTTP requests plus a server-sent-event stream.
  struct Http {
    std::string url;
    std::map<std::string, std::string> headers;
    friend bool operator==(const Http&, const Http&) = default;
  };
  // Streamable HTTP at one URL.
  struct StreamableHttp {
    std::string url;
    std::map<std::string, std::string> headers;
    friend bool operator==(const StreamableHttp&, const StreamableHttp&) = default;
  };

  std::variant<Stdio, Http, StreamableHttp> value;

  // The tag of the variant: "stdio", "http" or "streamable-http".
  const char* kind() const;

  // The tagged object form {"type": "stdio", "command": ...}. Strict: a
  // missing or unknown "type", a missing or non-text "command"/"url", and
  // ill-typed "args"/"headers" fail with json::Error in the reader's wording.
  static McpTransportConfig from_json(const json::Value& v);

  friend bool operator==(const McpTransportConfig&, const McpTransportConfig&) = default;
};

struct OAuthConfig {
  std::string auth_url;
  std::string token_url;
  std::string client_id;
  std::optional<std::string> client_secret;
  std::vector<std::string> scopes;
  std::string redirect_uri;
  std::optional<std::string> access_token;

  // Snake-case keys only; unknown keys are skipped.
  static OAuthConfig from_json(const json::Value& v);

  friend bool operator==(const OAuthConfig&, const OAuthConfig&) = default;
};

// The settings of one MCP server, from the agent configuration, an agent
// directory's tool file or the host's options.
struct McpServerConfig {
  std::string name;
  McpTransportConfig transport;
  bool enabled = true;
  std::map<std::string, std::string> env;
  std::optional<OAuthConfig> oauth;
  std::uint64_t tool_timeout_secs = 60;

  // Reads one server. Only the transport and the name can fail (in that
  // order, json::Error); every other setting that is missing or ill-formed
  // falls back to its default. The transport is either an object tagged by
  // "type" or a text ("stdio", "http", "streamable-http", "streamable_http")
  // whose fields sit beside it in the outer object.
  static McpServerConfig from_json(json::Value v);

  // A one-line form for logs and messages. The values of env entries and
  // headers and the OAuth secret and access token are never shown, only
  // whether they are set.
  std::string debug_string() const;

  friend bool operator==(const McpServerConfig&, const McpServerConfig&) = default;
};

}  // namespace nyx::mcp
