// The peer of mcp_projection_bench in the same run: the SDK's own Client
// calling the large-image fixture's "png" tool and keeping each image as
// the runtime does (base64 decoded, SHA-256 named, a private file written
// under a temporary name and linked into place, one directory per call).
//   node mcp_projection_peer.mjs <server.mjs> <calls> <directory>
// Prints one line of JSON: client CPU per call (microseconds).
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [server, callsText, root] = process.argv.slice(2);
const calls = Number(callsText);

const client = new Client({ name: "peer", version: "1.0.0" });
await client.connect(new StdioClientTransport({ command: "node", args: [server], stderr: "ignore" }));

async function keep(i) {
  const result = await client.callTool({ name: "png", arguments: {} });
  const image = result.content[0];
  const bytes = Buffer.from(image.data, "base64");
  const digest = crypto.createHash("sha256").update(bytes).digest("hex");
  const dir = path.join(root, `call-${i}`, "mcp__large__png");
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const temp = path.join(dir, `.tmp-${crypto.randomUUID()}`);
  fs.writeFileSync(temp, bytes, { mode: 0o600, flag: "wx" });
  fs.linkSync(temp, path.join(dir, `${digest}.png`));
  fs.unlinkSync(temp);
}

for (let i = 0; i < 5; i++) await keep(`warm-${i}`);
const cpu0 = process.cpuUsage();
for (let i = 0; i < calls; i++) await keep(i);
const cpu = process.cpuUsage(cpu0);
console.log(JSON.stringify({ cpu_us: (cpu.user + cpu.system) / calls }));
await client.close();
