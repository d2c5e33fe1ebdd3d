// Starts the "everything" MCP server in its streamable HTTP mode on a free
// port and prints "listening <port>" once it accepts connections.
import "./web_crypto.mjs";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const port = await new Promise((resolve) => {
  const probe = net.createServer().listen(0, "127.0.0.1", () => {
    const p = probe.address().port;
    probe.close(() => resolve(p));
  });
});
process.env.PORT = String(port);
process.argv[2] = "streamableHttp";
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
