// An MCP server (streamable HTTP) that answers only requests bearing an
// access token issued by a local OAuth server (client credentials grant) to
// the one known client, checked against that server's published keys.
//   node oauth_protected_server.mjs <client_id> <client_secret>
// Prints "listening <mcp port> <token endpoint url>".
// The tool "whoami" answers with the token's client_id and scope claims.
import "./web_crypto.mjs";
import http from "node:http";
import crypto from "node:crypto";
import { OAuth2Server } from "oauth2-mock-server";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";

const [clientId, clientSecret] = process.argv.slice(2);

const oauth = new OAuth2Server();
await oauth.issuer.keys.generate("RS256");
// The mock issues a token to anyone: refuse all but the known client, and
// name the client in the token.
oauth.service.on("beforeTokenSigning", (token, req) => {
  token.payload.client_id = req.body.client_id;
});
oauth.service.on("beforeResponse", (response, req) => {
  if (req.body.client_id !== clientId || req.body.client_secret !== clientSecret) {
    response.statusCode = 401;
    response.body = { error: "invalid_client" };
  }
});
await oauth.start(0, "127.0.0.1");
// The mock names its issuer "localhost", which may resolve to ::1 first while
// it listens on 127.0.0.1 only.
oauth.issuer.url = `http://127.0.0.1:${oauth.address().port}`;
const issuer = oauth.issuer.url;
const jwks = await (await fetch(`${issuer}/jwks`)).json();

const fromBase64Url = (text) => Buffer.from(text, "base64url");

// The token's claims when its RS256 signature, issuer and lifetime hold.
function verify(token) {
  const [head, body, signature] = token.split(".");
  if (!signature) return undefined;
  const header = JSON.parse(fromBase64Url(head));
  const jwk = jwks.keys.find((k) => k.kid === header.kid);
  if (header.alg !== "RS256" || !jwk) return undefined;
  const key = crypto.createPublicKey({ key: jwk, format: "jwk" });
  if (!crypto.verify("sha256", Buffer.from(`${head}.${body}`), key, fromBase64Url(signature))) return undefined;
  const claims = JSON.parse(fromBase64Url(body));
  const now = Date.now() / 1000;
  if (claims.iss !== issuer || !(claims.exp > now)) return undefined;
  return claims;
}

function readBody(req) {
  return new Promise((resolve) => {
    let data = "";
    req.on("data", (c) => (data += c));
    req.on("end", () => resolve(data ? JSON.parse(data) : undefined));
  });
}

const httpServer = http.createServer(async (req, res) => {
  const auth = req.headers.authorization ?? "";
  const claims = auth.startsWith("Bearer ") ? verify(auth.slice(7)) : undefined;
  if (!claims) {
    res.writeHead(401, { "www-authenticate": 'Bearer error="invalid_token"' }).end("unauthorized");
    return;
  }
  const body = req.method === "POST" ? await readBody(req) : undefined;
  const server = new McpServer({ name: "protected", version: "1.0.0" });
  server.registerTool("whoami", { inputSchema: {} }, async () => ({
    content: [{ type: "text", text: `${claims.client_id} ${claims.scope ?? ""}` }],
  }));
  const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
  res.on("close", () => {
    transport.close();
    server.close();
  });
  await server.connect(transport);
  await transport.handleRequest(req, res, body);
});
httpServer.listen(0, "127.0.0.1", () => console.log(`listening ${httpServer.address().port} ${issuer}/token`));
