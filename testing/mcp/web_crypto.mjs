// Node 18 has no global `crypto`, which the MCP SDK's HTTP server transport
// calls for its ids. Imported first, before the SDK's modules run.
import { webcrypto } from "node:crypto";

globalThis.crypto ??= webcrypto;
