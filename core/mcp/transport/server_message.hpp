#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/json/value.hpp"
#include "core/mcp/protocol.hpp"

namespace nyx::mcp {

// One message of a server, as this client takes it.
struct ServerMessage {
  // A message without "method": the answer to the request of its id, if any.
  struct Answer {
    JsonRpcResponse response;
  };
  // A request of the server (a method and an integer or string id): it must be answered.
  struct Request {
    json::Value id;
    std::string method;
  };
  struct Notification {
    McpNotification notification;
  };
  // Not JSON, or not a message of any of the kinds above.
  struct Unreadable {};

  std::variant<Answer, Request, Notification, Unreadable> value;
};

ServerMessage read_server_message(std::string_view text);

// What a client that offers the server nothing answers to its request `id`:
// an empty result to "ping", "Method not found" (-32601) to anything else.
// Compact JSON without a line end.
std::string reply_to_server_request(const json::Value& id, std::string_view method);

}  // namespace nyx::mcp
