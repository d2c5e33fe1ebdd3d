// Runs one prompt on the current directory against an OpenAI-compatible
// endpoint: the answer goes to stdout as it streams, what the agent does
// (tool calls, refusals, errors, waiting) to stderr. Exits 1 when the run
// ends with an error or runs out of time.
//
//   OPENAI_API_KEY=... [OPENAI_BASE_URL=...] [OPENAI_MODEL=...] \
//     node examples/run.mjs [--time-limit SECONDS] [--no-planning] "What is in this directory?"
//
// The session may only read (read, ls, glob, grep); every other tool call is
// refused by its permission policy, and the refusal is shown. Before its first
// turn a prompt may cost one more model call, a planning pre-analysis;
// --no-planning (planningMode: 'disabled') leaves it out.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Agent, FileMemoryStore } from '../sdk/node/index.js';

const usage = 'usage: node examples/run.mjs [--time-limit SECONDS] [--no-planning] "<prompt>"';
const args = process.argv.slice(2);
let timeLimitSeconds = 0;
let planning = true;
while (args[0]?.startsWith('--')) {
  const flag = args.shift();
  if (flag === '--no-planning') planning = false;
  else if (flag === '--time-limit' && Number(args[0]) > 0) timeLimitSeconds = Number(args.shift());
  else {
    console.error(usage);
    process.exit(2);
  }
}
const prompt = args.join(' ');
const apiKey = process.env.OPENAI_API_KEY;
const baseUrl = process.env.OPENAI_BASE_URL;
if (!apiKey && !baseUrl) {
  console.error('No endpoint configured: set OPENAI_API_KEY (and OPENAI_BASE_URL for an endpoint other than api.openai.com; OPENAI_MODEL to pick the model).');
  process.exit(2);
}
if (!prompt) {
  console.error(usage);
  process.exit(2);
}
const model = process.env.OPENAI_MODEL || 'gpt-4o-mini';
const endpoint = baseUrl || 'https://api.openai.com/v1';

const config = [
  `default_model = ${JSON.stringify(`openai/${model}`)}`,
  'providers "openai" {',
  `  api_key = ${JSON.stringify(apiKey || 'none')}`,
  baseUrl ? `  base_url = ${JSON.stringify(baseUrl)}` : '',
  `  models ${JSON.stringify(model)} {}`,
  '}',
].join('\n');

// The first line of a tool's output and how long it is.
function summary(output) {
  const text = String(output ?? '').trim();
  if (!text) return '(no output)';
  const lines = text.split('\n');
  const first = lines[0].length > 100 ? `${lines[0].slice(0, 100)}…` : lines[0];
  return lines.length > 1 ? `${first} (+${lines.length - 1} more lines)` : first;
}

// A status line whenever nothing has come for a while: a dead endpoint is
// retried for minutes before the run fails.
const STATUS_AFTER_MS = 5000;
const started = Date.now();
let statusTimer;
function expectEvent() {
  clearTimeout(statusTimer);
  statusTimer = setTimeout(function status() {
    const seconds = Math.round((Date.now() - started) / 1000);
    console.error(`[waiting for ${endpoint}: ${seconds} s so far]`);
    statusTimer = setTimeout(status, STATUS_AFTER_MS);
  }, STATUS_AFTER_MS);
}

let failed = false;
const agent = await Agent.create(config);
// Long-term memory goes to a directory of its own that is removed at the
// end, not into the workspace; made once the agent is, so that a failed
// start leaves none behind.
let memoryDir;
try {
  memoryDir = fs.mkdtempSync(path.join(os.tmpdir(), 'nyx-example-memory-'));
  const session = await agent.sessionAsync(process.cwd(), {
    permissionPolicy: { allow: ['read', 'ls', 'glob', 'grep'], defaultDecision: 'deny' },
    memoryStore: new FileMemoryStore(memoryDir),
    planningMode: planning ? 'auto' : 'disabled',
  });
  let timeLimit;
  if (timeLimitSeconds) {
    timeLimit = setTimeout(() => {
      failed = true;
      console.error(`\n[time limit of ${timeLimitSeconds} s reached: cancelling the run]`);
      session.cancel();
    }, timeLimitSeconds * 1000);
  }
  let streamed = false;
  try {
    expectEvent();
    for await (const event of await session.stream(prompt)) {
      expectEvent();
      if (event.type === 'text_delta') {
        streamed = true;
        process.stdout.write(event.text);
      } else if (event.type === 'tool_start') console.error(`\n[tool ${event.toolName}]`);
      else if (event.type === 'tool_end')
        console.error(`[tool ${event.toolName} done, exit ${event.exitCode ?? '-'}] ${summary(event.toolOutput)}`);
      else if (event.type === 'permission_denied')
        console.error(`[refused: ${event.toolName}: ${event.payload.reason ?? 'not allowed'}]`);
      else if (event.type === 'error') {
        failed = true;
        console.error(`\n[error] ${event.error}`);
      } else if (event.type === 'agent_end' && !streamed && event.text) process.stdout.write(event.text);
    }
  } catch (error) {
    failed = true;
    console.error(`\n[error] ${error.message}`);
  } finally {
    clearTimeout(statusTimer);
    clearTimeout(timeLimit);
  }
  process.stdout.write('\n');
} finally {
  await agent.close();
  if (memoryDir) fs.rmSync(memoryDir, { recursive: true, force: true });
}
process.exitCode = failed ? 1 : 0;
