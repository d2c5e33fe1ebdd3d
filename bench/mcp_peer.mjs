// The peer of mcp_bench in the same run: the SDK's own Client calling the
// "everything" server's echo tool.
//   node mcp_peer.mjs stdio <server.js> <calls> <in_flight>
//   node mcp_peer.mjs http <url> <calls> <in_flight>
// Prints one line of JSON: client CPU per call (microseconds) and p50 latency (ms).
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [mode, target, callsText, inFlightText] = process.argv.slice(2);
const calls = Number(callsText);
const inFlight = Number(inFlightText);
const now = () => Number(process.hrtime.bigint()) / 1e6;

const transport =
  mode === "stdio"
    ? new StdioClientTransport({ command: "node", args: [target, "stdio"], stderr: "ignore" })
    : new StreamableHTTPClientTransport(new URL(target));
const client = new Client({ name: "peer", version: "1.0.0" });
await client.connect(transport);
for (let i = 0; i < 50; i++) await client.callTool({ name: "echo", arguments: { message: "warm" } });

const latencies = [];
let next = 0;
const cpu0 = process.cpuUsage();
async function worker() {
  while (next < calls) {
    next++;
    const t = now();
    await client.callTool({ name: "echo", arguments: { message: "hello" } });
    latencies.push(now() - t);
  }
}
await Promise.all(Array.from({ length: inFlight }, worker));
const cpu = process.cpuUsage(cpu0);
latencies.sort((a, b) => a - b);
console.log(JSON.stringify({ cpu_us: (cpu.user + cpu.system) / calls, p50_ms: latencies[Math.floor(latencies.length / 2)] }));
await client.close();
