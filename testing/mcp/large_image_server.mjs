// An MCP server over stdio with one tool, "png", answering with a 512 x 512
// RGBA PNG of fixed noise (about 1 MiB: its pixels are stored, not
// compressed), the same bytes on every call and in every run.
import zlib from "node:zlib";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";

function crc32(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function noisePng(side) {
  const row = 1 + side * 4;
  const raw = Buffer.alloc(row * side);
  let seed = 0x2545f491;
  for (let y = 0; y < side; y++) {
    for (let x = 1; x < row; x++) {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      raw[y * row + x] = seed >>> 24;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(side, 0);
  ihdr.writeUInt32BE(side, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(raw, { level: 0 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const data = noisePng(512).toString("base64");
const server = new McpServer({ name: "large-image", version: "1.0.0" });
server.registerTool("png", { description: "A 1 MiB PNG", inputSchema: {} }, async () => ({
  content: [{ type: "image", data, mimeType: "image/png" }],
}));
await server.connect(new StdioServerTransport());
