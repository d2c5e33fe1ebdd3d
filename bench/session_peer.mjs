// The peer of session_bench in the same run:
//   node --expose-gc session_peer.mjs <count>
// Holds <count> idle agent conversations of @openai/agents in one process
// (an Agent with a tool, a memory session and a runner each) and prints one
// line of JSON: resident memory per conversation in bytes and milliseconds
// per creation.
import { Agent, MemorySession, Runner, tool } from '@openai/agents';

const count = Number(process.argv[2]);
const now = () => Number(process.hrtime.bigint()) / 1e6;
const rss = () => {
  globalThis.gc?.();
  return process.memoryUsage().rss;
};

const readFile = tool({
  name: 'read',
  description: 'Read a file of the workspace',
  parameters: { type: 'object', properties: { path: { type: 'string' } }, required: ['path'], additionalProperties: false },
  strict: true,
  execute: async ({ path }) => path,
});

const make = (i) => ({
  agent: new Agent({ name: `agent-${i}`, instructions: 'You are a coding agent.', model: 'gpt-4o', tools: [readFile] }),
  session: new MemorySession({ sessionId: `session-${i}` }),
  runner: new Runner(),
});

const kept = [make(-1)];
const before = rss();
const start = now();
for (let i = 0; i < count; i++) kept.push(make(i));
const elapsed = now() - start;
const after = rss();
console.log(JSON.stringify({ rss_per_session: (after - before) / count, ms_per_session: elapsed / count, kept: kept.length }));
