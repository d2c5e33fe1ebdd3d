// MCP servers for the client's tests, built on the SDK.
//   node fixture_server.mjs stdio [--huge]
//   node fixture_server.mjs streamable [--stateless] [--json]   -> prints "listening <port>"
//   node fixture_server.mjs message                             -> "http" flavour: /sse, /message, /health
import "./web_crypto.mjs";
import http from "node:http";
import { randomUUID } from "node:crypto";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { EmptyResultSchema, ListRootsResultSchema } from "@modelcontextprotocol/sdk/types.js";
import { z } from "zod";

const mode = process.argv[2] ?? "stdio";
const stateless = process.argv.includes("--stateless");
const jsonResponse = process.argv.includes("--json");
const huge = process.argv.includes("--huge");
const TINY_PNG =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

function buildServer() {
  const server = new McpServer({ name: "fixture", version: "1.0.0" }, { capabilities: { logging: {} } });
  server.registerTool("echo", { description: "Echoes", inputSchema: { text: z.string() } }, async ({ text }) => ({
    content: [{ type: "text", text }],
  }));
  server.registerTool("image", { inputSchema: {} }, async () => ({
    content: [{ type: "image", data: TINY_PNG, mimeType: "image/png" }],
  }));
  server.registerTool("fail", { inputSchema: {} }, async () => ({
    content: [{ type: "text", text: "it broke" }],
    isError: true,
  }));
  server.registerTool("slow", { inputSchema: { ms: z.number() } }, async ({ ms }) => {
    process.stderr.write("slow started\n");
    await new Promise((r) => setTimeout(r, ms));
    return { content: [{ type: "text", text: "late" }] };
  });
  // Writes far more to stderr than a pipe holds before answering.
  server.registerTool("flood_stderr", { inputSchema: {} }, async () => {
    const line = "x".repeat(1023) + "\n";
    for (let i = 0; i < 1024; i++) process.stderr.write(line);
    return { content: [{ type: "text", text: "flooded" }] };
  });
  server.registerTool("exit", { inputSchema: {} }, async () => {
    process.exit(3);
  });
  // With --huge only, so the usual tool list stays as it is: an answer of one
  // 17 MiB line, longer than a client reads.
  if (huge) {
    server.registerTool("huge", { inputSchema: {} }, async () => ({
      content: [{ type: "text", text: "x".repeat(17 << 20) }],
    }));
  }
  // Before answering: a log notification, then (over stdio) a request of the
  // server that reuses the id of the call in flight.
  server.registerTool("chatter", { inputSchema: {} }, async (_args, extra) => {
    await extra.sendNotification({ method: "notifications/message", params: { level: "info", data: "working" } });
    if (mode === "stdio") {
      process.stdout.write(JSON.stringify({ jsonrpc: "2.0", id: extra.requestId, method: "roots/list" }) + "\n");
      await new Promise((r) => setTimeout(r, 20));
    }
    return { content: [{ type: "text", text: "héllo wörld ✓" }] };
  });
  // Asks the client a ping and for its roots in the middle of the call, and
  // tells what came back.
  server.registerTool("ask", { inputSchema: {} }, async (_args, extra) => {
    const pong = await extra.sendRequest({ method: "ping" }, EmptyResultSchema);
    let roots;
    try {
      roots = JSON.stringify(await extra.sendRequest({ method: "roots/list" }, ListRootsResultSchema));
    } catch (e) {
      roots = `error ${e.code}`;
    }
    return { content: [{ type: "text", text: `ping ${JSON.stringify(pong)}, roots ${roots}` }] };
  });
  return server;
}

function readBody(req) {
  return new Promise((resolve) => {
    let data = "";
    req.on("data", (c) => (data += c));
    req.on("end", () => resolve(data ? JSON.parse(data) : undefined));
  });
}

async function serveStreamable() {
  const sessions = new Map();
  const httpServer = http.createServer(async (req, res) => {
    if (!req.url.startsWith("/mcp")) {
      res.writeHead(404).end();
      return;
    }
    const body = req.method === "POST" ? await readBody(req) : undefined;
    if (stateless) {
      const server = buildServer();
      const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: jsonResponse });
      res.on("close", () => {
        transport.close();
        server.close();
      });
      await server.connect(transport);
      await transport.handleRequest(req, res, body);
      return;
    }
    const sid = req.headers["mcp-session-id"];
    let transport = sid ? sessions.get(sid) : undefined;
    if (!transport) {
      if (req.method !== "POST" || body?.method !== "initialize") {
        res.writeHead(400, { "content-type": "application/json" }).end(
          JSON.stringify({ jsonrpc: "2.0", error: { code: -32000, message: "No valid session" }, id: null }),
        );
        return;
      }
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: jsonResponse,
        onsessioninitialized: (id) => sessions.set(id, transport),
      });
      transport.onclose = () => transport.sessionId && sessions.delete(transport.sessionId);
      await buildServer().connect(transport);
    }
    await transport.handleRequest(req, res, body);
  });
  httpServer.listen(0, "127.0.0.1", () => console.log(`listening ${httpServer.address().port}`));
}

// The "http" flavour: an event stream at /sse that names /message as its
// endpoint, answers in the POST body there, and a health probe.
async function serveMessage() {
  const httpServer = http.createServer(async (req, res) => {
    if (req.url === "/health") {
      res.writeHead(200, { "content-type": "text/plain" }).end("ok");
      return;
    }
    if (req.url === "/sse" && req.method === "GET") {
      res.writeHead(200, { "content-type": "text/event-stream" });
      res.write("event: endpoint\ndata: /message\n\n");
      res.write(`data: ${JSON.stringify({ jsonrpc: "2.0", method: "notifications/tools/list_changed" })}\n\n`);
      return;
    }
    if (req.url === "/message" && req.method === "POST") {
      const body = await readBody(req);
      const server = buildServer();
      const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
      res.on("close", () => {
        transport.close();
        server.close();
      });
      await server.connect(transport);
      // The stateless transport wants both kinds accepted.
      req.headers.accept = "application/json, text/event-stream";
      await transport.handleRequest(req, res, body);
      return;
    }
    res.writeHead(404).end();
  });
  httpServer.listen(0, "127.0.0.1", () => console.log(`listening ${httpServer.address().port}`));
}

if (mode === "stdio") {
  await buildServer().connect(new StdioServerTransport());
  // Lets a test start its clock only once the server is up.
  process.stderr.write("fixture ready\n");
} else if (mode === "streamable") {
  await serveStreamable();
} else if (mode === "message") {
  await serveMessage();
} else {
  console.error(`unknown mode ${mode}`);
  process.exit(2);
}
