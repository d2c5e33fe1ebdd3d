/*
 * Sorts a server's message by its "method" and "id" members and builds the fixed replies to server
 * requests. A json::Error from parsing or conversion becomes Unreadable instead of reaching the
 * caller.
 */
#include "core/mcp/transport/server_message.hpp"

#include "base/json/error.hpp"
#include "base/json/parser.hpp"

namespace nyx::mcp {

ServerMessage read_server_message(std::string_view text) {
  try {
    json::Value msg = json::parse(text, json::kRecordParse);
    if (msg.is_object() && msg.contains("method")) {
      const json::Value& method = msg["method"];
      auto id = msg.find("id");
      // An id that is null or fractional does not make a request: such a message is read as a
      // notification.
      if (id != msg.end() && (id->is_number_integer() || id->is_string()) && method.is_string())
        return {ServerMessage::Request{*id, method.get<std::string>()}};
      return {
          ServerMessage::Notification{McpNotification::from_json_rpc(JsonRpcNotification::from_json(msg))}};
    }
    return {ServerMessage::Answer{JsonRpcResponse::from_json(msg)}};
  } catch (const json::Error&) {
    return {ServerMessage::Unreadable{}};
  }
}

std::string reply_to_server_request(const json::Value& id, std::string_view method) {
  // The id goes back with its own type, so 7 and "7" stay distinct.
  json::Value reply = {{"jsonrpc", "2.0"}, {"id", id}};
  if (method == "ping") {
    reply["result"] = json::Value::object();
  } else {
    reply["error"] = {{"code", -32601}, {"message", "Method not found"}};
  }
  return reply.dump();
}

}  // namespace nyx::mcp
