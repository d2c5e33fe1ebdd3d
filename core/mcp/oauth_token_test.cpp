#include <gtest/gtest.h>

#include <string>

#include "async/runtime.hpp"
#include "core/mcp/oauth_token.hpp"
#include "testing/error_of.hpp"
#include "testing/http_server.hpp"

namespace nyx::mcp {
namespace {

using testing::HttpServer;
using testing::Response;

OAuthConfig oauth(std::string token_url) {
  OAuthConfig c;
  c.token_url = std::move(token_url);
  c.client_id = "id 1";
  return c;
}

TEST(McpOAuth, ClientCredentialsExchange) {
  async::Runtime rt;
  HttpServer server(HttpServer::Options{});
  server.route("POST", "/token", Response::json(200, R"({"access_token":"tok","token_type":"Bearer"})"));
  server.route("POST", "/denied", Response::text(401, "bad client"));
  server.route("POST", "/partial", Response::json(200, R"({"access_token":"tok"})"));

  EXPECT_EQ(rt.block_on(exchange_client_credentials(oauth(server.url("/token")), 10)), "tok");
  auto sent = server.requests().at(0);
  EXPECT_EQ(sent.body, "grant_type=client_credentials&client_id=id%201&client_secret=&scope=");
  auto scoped = oauth(server.url("/token"));
  scoped.scopes = {"a", "b"};
  scoped.client_secret = "s&t";
  rt.block_on(exchange_client_credentials(scoped, 10));
  EXPECT_EQ(server.requests().at(1).body,
            "grant_type=client_credentials&client_id=id%201&client_secret=s%26t&scope=a%20b");

  EXPECT_EQ(
      testing::error_of(rt, exchange_client_credentials(oauth(server.url("/denied")), 10)),
      "OAuth token exchange failed at " + server.url("/denied") + " (HTTP 401 Unauthorized): bad client");
  EXPECT_EQ(testing::error_of(rt, exchange_client_credentials(oauth(server.url("/partial")), 10))
                .rfind("Failed to parse OAuth token response", 0),
            0u);
  // The secret would travel in the clear; the query is never shown.
  EXPECT_EQ(testing::error_of(rt, exchange_client_credentials(oauth("http://auth.example/token?k=v"), 10)),
            "OAuth token URL must use https: http://auth.example/token?k=***");
}

}  // namespace
}  // namespace nyx::mcp
