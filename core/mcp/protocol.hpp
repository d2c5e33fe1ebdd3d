#pragma once

// The JSON-RPC 2.0 envelopes and the MCP messages the client exchanges with a
// server: the handshake, the tool listing and the tool call.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/value.hpp"

namespace nyx::json {
class Writer;
}

namespace nyx::mcp {

inline constexpr std::string_view kProtocolVersion = "2024-11-05";
inline constexpr std::string_view kClientName = "nyx-code";
inline constexpr std::string_view kClientVersion = "6.0.0";

struct JsonRpcRequest {
  JsonRpcRequest(std::uint64_t id, std::string method, std::optional<json::Value> params = std::nullopt)
      : id(id), method(std::move(method)), params(std::move(params)) {}

  std::string jsonrpc = "2.0";
  std::uint64_t id;
  std::string method;
  std::optional<json::Value> params;

  void to_json(json::Writer& w) const;
  // One line of compact JSON, without a line end.
  std::string to_text() const;
};

struct JsonRpcNotification {
  JsonRpcNotification(std::string method, std::optional<json::Value> params = std::nullopt)
      : method(std::move(method)), params(std::move(params)) {}

  std::string jsonrpc = "2.0";
  std::string method;
  std::optional<json::Value> params;

  void to_json(json::Writer& w) const;
  std::string to_text() const;
  static JsonRpcNotification from_json(const json::Value& v);
};

struct JsonRpcError {
  std::int32_t code = 0;
  std::string message;
  std::optional<json::Value> data;

  static JsonRpcError from_json(const json::Value& v);
};

struct JsonRpcResponse {
  std::string jsonrpc;
  std::optional<std::uint64_t> id;
  std::optional<json::Value> result;
  std::optional<JsonRpcError> error;

  static JsonRpcResponse from_json(const json::Value& v);
  // Parses one message text; json::Error when it is not a response.
  static JsonRpcResponse parse(std::string_view text);
};

// The answer to request `id` among what a server sent: a message without
// "method" whose "id" is exactly `id`. A notification or a request of the
// server (which also fits the loose response form) is never an answer.
std::optional<JsonRpcResponse> answer_to(const json::Value& message, std::uint64_t id);

struct RootsCapability {
  bool list_changed = false;
};

struct ClientCapabilities {
  std::optional<RootsCapability> roots;
  bool sampling = false;
};

struct ClientInfo {
  std::string name;
  std::string version;
};

struct InitializeParams {
  std::string protocol_version;
  ClientCapabilities capabilities;
  ClientInfo client_info;

  // The value sent, its keys in ascending byte order.
  json::Value to_value() const;
  // What this client sends: version "2024-11-05", no capabilities, "nyx-code" "6.0.0".
  static InitializeParams ours();
};

struct ToolsCapability {
  bool list_changed = false;
};
struct PromptsCapability {
  bool list_changed = false;
};
struct ResourcesCapability {
  bool subscribe = false;
  bool list_changed = false;
};
struct LoggingCapability {};

struct ServerCapabilities {
  std::optional<ToolsCapability> tools;
  std::optional<ResourcesCapability> resources;
  std::optional<PromptsCapability> prompts;
  std::optional<LoggingCapability> logging;

  static ServerCapabilities from_json(const json::Value& v);
};

struct ServerInfo {
  std::string name;
  std::string version;
};

struct InitializeResult {
  std::string protocol_version;
  ServerCapabilities capabilities;
  ServerInfo server_info;

  static InitializeResult from_json(const json::Value& v);
};

struct McpToolAnnotations {
  std::optional<std::string> title;
  std::optional<bool> read_only_hint;
  std::optional<bool> destructive_hint;
  std::optional<bool> idempotent_hint;
  std::optional<bool> open_world_hint;
  // Every other key, with its value.
  std::map<std::string, json::Value> extra;

  static McpToolAnnotations from_json(const json::Value& v);
};

struct McpTool {
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  json::Value input_schema;
  std::optional<json::Value> output_schema;
  std::optional<McpToolAnnotations> annotations;
  std::vector<json::Value> icons;
  std::optional<json::Value> meta;

  static McpTool from_json(const json::Value& v);
};

// Only the first page: a continuation cursor is ignored.
struct ListToolsResult {
  std::vector<McpTool> tools;

  static ListToolsResult from_json(const json::Value& v);
};

struct CallToolParams {
  std::string name;
  std::optional<json::Value> arguments;

  json::Value to_value() const;
};

struct ResourceContent {
  std::string uri;
  std::optional<std::string> mime_type;
  std::optional<std::string> text;
  std::optional<std::string> blob;

  static ResourceContent from_json(const json::Value& v);
};

// One item of a tool result. An item of a kind this client does not know
// (such as "resource_link" or "audio") reads as the text
// "[Unsupported MCP content: {type}]", so the rest of the result survives.
struct ToolContent {
  struct Text {
    std::string text;
  };
  struct Image {
    std::string data;  // base64
    std::string mime_type;
  };
  struct Resource {
    ResourceContent resource;
  };
  std::variant<Text, Image, Resource> value;

  static ToolContent from_json(const json::Value& v);
};

struct CallToolResult {
  std::vector<ToolContent> content;
  std::optional<json::Value> structured_content;
  bool is_error = false;
  std::optional<json::Value> meta;

  static CallToolResult from_json(const json::Value& v);
};

struct McpNotification {
  struct ToolsListChanged {};
  struct ResourcesListChanged {};
  struct PromptsListChanged {};
  struct Progress {
    std::string progress_token;
    double progress = 0.0;
    std::optional<double> total;
  };
  struct LogMessage {
    std::string level;
    std::optional<std::string> logger;
    json::Value data;
  };
  struct Other {
    std::string method;
    std::optional<json::Value> params;
  };
  std::variant<ToolsListChanged, ResourcesListChanged, PromptsListChanged, Progress, LogMessage, Other> value;

  // Never fails: unknown methods and malformed known ones give Other or defaults.
  static McpNotification from_json_rpc(const JsonRpcNotification& n);
};

}  // namespace nyx::mcp
