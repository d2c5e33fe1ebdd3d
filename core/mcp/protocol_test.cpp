/*
 * Feeds literal JSON through the protocol readers and compares written messages with their exact
 * text. The cases pin down where reading is strict, such as ids, null flags and missing fields,
 * and where it is forgiving, such as unknown keys, new content kinds and odd notifications. Each
 * test builds its own values, so they can run in any order.
 */
#include "core/mcp/protocol.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"

namespace nyx::mcp {
namespace {

// Uses the same parse mode as JsonRpcResponse::parse, so values built here obey the same parsing
// rules as a response text.
json::Value parsed(std::string_view text) { return json::parse(text, json::kRecordParse); }

TEST(McpProtocol, WrittenForms) {
  EXPECT_EQ(JsonRpcRequest(7, "tools/list").to_text(), R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})");
  // Envelope members keep their written order while the params come out sorted: "capabilities",
  // "clientInfo", "protocolVersion".
  EXPECT_EQ(JsonRpcRequest(1, "initialize", InitializeParams::ours().to_value()).to_text(),
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{},)"
            R"("clientInfo":{"name":"nyx-code","version":"6.0.0"},"protocolVersion":"2024-11-05"}})");
  // Sorting reaches nested values too: the arguments are given as z, a and written as a, z, and
  // "arguments" precedes "name".
  EXPECT_EQ(
      JsonRpcRequest(3, "tools/call", CallToolParams{"echo", parsed(R"({"z":1,"a":2})")}.to_value())
          .to_text(),
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"arguments":{"a":2,"z":1},"name":"echo"}})");
  EXPECT_EQ(JsonRpcNotification("notifications/initialized").to_text(),
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

TEST(McpProtocol, ResponseReading) {
  // A null id must be readable, since an error may answer a request whose id could not be
  // determined.
  auto r = JsonRpcResponse::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"nope"}})");
  EXPECT_FALSE(r.id);
  EXPECT_FALSE(r.result);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, -32601);
  EXPECT_EQ(r.error->message, "nope");
  EXPECT_FALSE(r.error->data);

  // In turn: a string id, a negative id, a fractional id, an error code above the 32-bit maximum
  // of 2147483647, and a repeated key.
  for (const char* bad :
       {R"({"jsonrpc":"2.0","id":"1","result":{}})", R"({"jsonrpc":"2.0","id":-1,"result":{}})",
        R"({"jsonrpc":"2.0","id":1.5,"result":{}})",
        R"({"jsonrpc":"2.0","id":1,"error":{"code":3000000000,"message":"x"}})",
        R"({"jsonrpc":"2.0","id":1,"id":2})"}) {
    EXPECT_THROW(JsonRpcResponse::parse(bad), json::Error) << bad;
  }
}

TEST(McpProtocol, OnlyAnAnswerWithTheRequestsIdMatches) {
  EXPECT_TRUE(answer_to(parsed(R"({"jsonrpc":"2.0","id":4,"result":{}})"), 4));
  // Well formed but carrying another id, so only the number decides.
  EXPECT_FALSE(answer_to(parsed(R"({"jsonrpc":"2.0","id":5,"result":{}})"), 4));
  // A server request and a notification both fit the loose response form.
  EXPECT_FALSE(answer_to(parsed(R"({"jsonrpc":"2.0","id":4,"method":"roots/list"})"), 4));
  EXPECT_FALSE(answer_to(parsed(R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})"), 4));
  // The id has the right digits but is a string, and no conversion is made.
  EXPECT_FALSE(answer_to(parsed(R"({"jsonrpc":"2.0","id":"4","result":{}})"), 4));
}

TEST(McpProtocol, InitializeResult) {
  auto r = InitializeResult::from_json(parsed(
      R"({"protocolVersion":"2025-06-18","capabilities":{"tools":{"listChanged":true},"logging":{"x":1},"other":5},)"
      R"("serverInfo":{"name":"s","version":"1"}})"));
  // Differs from the version this client sends, which shows that reading does not compare the two.
  EXPECT_EQ(r.protocol_version, "2025-06-18");
  ASSERT_TRUE(r.capabilities.tools);
  EXPECT_TRUE(r.capabilities.tools->list_changed);
  // The unknown member inside "logging" does not matter, and neither does the unlisted "other",
  // although its value is no object.
  EXPECT_TRUE(r.capabilities.logging);
  EXPECT_FALSE(r.capabilities.resources);
  EXPECT_EQ(r.server_info.name, "s");
  // A boolean or a string cannot stand for a capability object, and a null flag is not the same as
  // an absent one.
  for (const char* bad : {R"({"tools":true})", R"({"tools":{"listChanged":null}})", R"({"prompts":"x"})"}) {
    EXPECT_THROW(ServerCapabilities::from_json(parsed(bad)), json::Error) << bad;
  }
}

TEST(McpProtocol, Tools) {
  auto t = McpTool::from_json(parsed(
      R"({"name":"a","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":true,"destructiveHint":null,"x-k":3}})"));
  EXPECT_TRUE(t.icons.empty());
  ASSERT_TRUE(t.annotations);
  EXPECT_EQ(t.annotations->read_only_hint, true);
  // Null reads as absent, and the size check below shows that it does not move to `extra` either.
  EXPECT_FALSE(t.annotations->destructive_hint);
  ASSERT_EQ(t.annotations->extra.size(), 1u);
  EXPECT_EQ(t.annotations->extra.at("x-k"), 3);
  // Written out by hand because the message must be checked as well: it has to name the missing
  // field. FAIL() ends the test when nothing is thrown.
  try {
    McpTool::from_json(parsed(R"({"name":"a"})"));
    FAIL();
  } catch (const json::Error& e) {
    EXPECT_NE(std::string(e.what()).find("inputSchema"), std::string::npos);
  }
  // The cursor is not a listed field, so it has to be passed over without an error.
  auto list =
      ListToolsResult::from_json(parsed(R"({"tools":[{"name":"a","inputSchema":{}}],"nextCursor":"c"})"));
  EXPECT_EQ(list.tools.size(), 1u);
}

TEST(McpProtocol, CallResults) {
  // Every member of a call result may be absent, so an empty object is valid.
  auto empty = CallToolResult::from_json(parsed("{}"));
  EXPECT_TRUE(empty.content.empty());
  EXPECT_FALSE(empty.structured_content);
  EXPECT_FALSE(empty.is_error);
  EXPECT_FALSE(empty.meta);

  // Newer content kinds do not sink the items beside them.
  auto mixed = CallToolResult::from_json(parsed(
      R"({"content":[{"type":"text","text":"hi"},{"type":"resource_link","uri":"file:///x","name":"x"},)"
      R"({"type":"audio","data":"AA==","mimeType":"audio/wav"},{"type":"image","data":"AA==","mimeType":"image/png"},)"
      R"({"type":"resource","resource":{"uri":"u","text":"t"}}],"isError":true})"));
  // Five items go in and five come out, in order; the two unsupported kinds keep their places as
  // text.
  ASSERT_EQ(mixed.content.size(), 5u);
  EXPECT_EQ(std::get<ToolContent::Text>(mixed.content[0].value).text, "hi");
  EXPECT_EQ(std::get<ToolContent::Text>(mixed.content[1].value).text,
            "[Unsupported MCP content: resource_link]");
  EXPECT_EQ(std::get<ToolContent::Text>(mixed.content[2].value).text, "[Unsupported MCP content: audio]");
  EXPECT_EQ(std::get<ToolContent::Image>(mixed.content[3].value).mime_type, "image/png");
  EXPECT_EQ(std::get<ToolContent::Resource>(mixed.content[4].value).resource.text, "t");
  EXPECT_TRUE(mixed.is_error);

  // In turn: null for each of two defaulted members, an item without a tag, an item that is no
  // object, and a known kind without its text. One bad item fails the whole result.
  for (const char* bad : {R"({"content":null})", R"({"isError":null})", R"({"content":[{"text":"x"}]})",
                          R"({"content":["x"]})", R"({"content":[{"type":"text"}]})"}) {
    EXPECT_THROW(CallToolResult::from_json(parsed(bad)), json::Error) << bad;
  }
}

TEST(McpProtocol, NotificationDecoding) {
  auto decode = [](const char* text) {
    return McpNotification::from_json_rpc(JsonRpcNotification::from_json(parsed(text)));
  };
  // Level and logger are missing: the level gets its default, the logger stays absent.
  auto log = decode(R"({"jsonrpc":"2.0","method":"notifications/message","params":{"data":"d"}})");
  auto& m = std::get<McpNotification::LogMessage>(log.value);
  EXPECT_EQ(m.level, "info");
  EXPECT_FALSE(m.logger);
  EXPECT_EQ(m.data, "d");
  // The same method without params has nothing to decode and is passed on as Other.
  EXPECT_TRUE(std::holds_alternative<McpNotification::Other>(
      decode(R"({"jsonrpc":"2.0","method":"notifications/message"})").value));
  // The numeric token is dropped, while the progress beside it is still read.
  auto progress = decode(
      R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":1,"progress":2}})");
  auto& p = std::get<McpNotification::Progress>(progress.value);
  EXPECT_EQ(p.progress_token, "");
  EXPECT_EQ(p.progress, 2.0);
  EXPECT_FALSE(p.total);
  // Differs from the known method by one capital letter only.
  EXPECT_TRUE(std::holds_alternative<McpNotification::Other>(
      decode(R"({"jsonrpc":"2.0","method":"notifications/Tools/list_changed"})").value));
  EXPECT_TRUE(std::holds_alternative<McpNotification::ToolsListChanged>(
      decode(R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})").value));
}

}  // namespace
}  // namespace nyx::mcp
