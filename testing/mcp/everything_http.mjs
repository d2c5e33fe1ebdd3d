// Starts the "everything" MCP server on a free loopback port and prints
// "listening <port>" once it accepts connections.
//   node everything_http.mjs [streamableHttp|sse]   (streamable HTTP by default)
import "./web_crypto.mjs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const mode = process.argv[2] ?? "streamableHttp";
const port = await new Promise((resolve) => {
  const probe = net.createServer().listen(0, "127.0.0.1", () => {
    const p = probe.address().port;
    probe.close(() => resolve(p));
  });
});
// The server listens on every interface when given only a port: keep it on loopback.
const listen = http.Server.prototype.listen;
http.Server.prototype.listen = function (...args) {
  if ((typeof args[0] === "number" || typeof args[0] === "string") && typeof args[1] !== "string") {
    args.splice(1, 0, "127.0.0.1");
  }
  return listen.apply(this, args);
};
process.env.PORT = String(port);
process.argv[2] = mode;
await import(path.join(here, "../../node_modules/@modelcontextprotocol/server-everything/dist/index.js"));
for (;;) {
  const up = await new Promise((resolve) => {
    const s = net.connect(port, "127.0.0.1", () => {
      s.end();
      resolve(true);
    });
    s.on("error", () => resolve(false));
  });
  if (up) break;
  await new Promise((r) => setTimeout(r, 20));
}
console.log(`listening ${port}`);
