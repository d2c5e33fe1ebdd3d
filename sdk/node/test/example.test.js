'use strict';

// The README's example program, run as a user would, against the scripted server.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { ChatServer, gate } = require('../test-support/chat_server.js');
const { tempDir } = require('../test-support/temp_dir.js');

const EXAMPLE = path.join(__dirname, '..', '..', '..', 'examples', 'run.mjs');

// Runs the example; `onStderr` sees the standard error as it grows.
function run(args, env, cwd, onStderr = () => {}) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [EXAMPLE, ...args], { env, cwd });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => {
      stderr += d;
      onStderr(stderr);
    });
    child.on('close', (code) => resolve({ code, stdout, stderr }));
  });
}

function baseEnv() {
  const env = { ...process.env };
  for (const key of ['OPENAI_API_KEY', 'OPENAI_BASE_URL', 'OPENAI_MODEL']) delete env[key];
  return env;
}

async function scriptedServer(t) {
  const server = await new ChatServer().start();
  t.after(() => server.stop());
  const env = { ...baseEnv(), OPENAI_BASE_URL: server.baseUrl, OPENAI_API_KEY: 'sk-test', OPENAI_MODEL: 'gpt-4o' };
  return { server, env };
}

test('without an endpoint the example fails at once, naming the variables', async (t) => {
  const result = await run(['hello'], baseEnv(), tempDir(t));
  assert.strictEqual(result.code, 2);
  assert.match(result.stderr, /OPENAI_API_KEY/);
  assert.match(result.stderr, /OPENAI_BASE_URL/);
});

test('the example streams a run that reads a file and prints the answer once, leaving the workspace as it was', async (t) => {
  const { server, env } = await scriptedServer(t);
  const workspace = tempDir(t);
  fs.writeFileSync(path.join(workspace, 'notes.txt'), 'buy milk\nand bread\n');
  server.script(
    { toolCalls: [{ id: 'call_1', name: 'read', arguments: { file_path: 'notes.txt' } }] },
    { pieces: ['You need ', 'milk.'] },
  );
  const result = await run(['What do my notes say?'], env, workspace);
  assert.strictEqual(result.code, 0, result.stderr);
  assert.strictEqual(result.stdout.match(/You need milk\./g)?.length, 1, result.stdout);
  assert.match(result.stderr, /\[tool read\]/);
  assert.match(result.stderr, /\[tool read done, exit 0\] .*buy milk/);
  assert.ok(JSON.stringify(server.requests[1].messages).includes('buy milk'));
  assert.strictEqual(server.analyses.length, 1);
  assert.deepStrictEqual(fs.readdirSync(workspace), ['notes.txt']);
});

test('a write the policy refuses is shown, and --no-planning makes no pre-analysis call', async (t) => {
  const { server, env } = await scriptedServer(t);
  const workspace = tempDir(t);
  server.script(
    { toolCalls: [{ id: 'call_1', name: 'write', arguments: { file_path: 'out.txt', content: 'x' } }] },
    { text: 'I could not write it.' },
  );
  const result = await run(['--no-planning', 'Write out.txt'], env, workspace);
  assert.strictEqual(result.code, 0, result.stderr);
  assert.match(result.stderr, /\[refused: write/);
  assert.match(result.stdout, /I could not write it\./);
  assert.strictEqual(server.analyses.length, 0);
  assert.deepStrictEqual(fs.readdirSync(workspace), []);
});

test('a run that ends with an error exits non-zero', async (t) => {
  // No scripted turn: the server answers with a client error.
  const { env } = await scriptedServer(t);
  const result = await run(['hello'], env, tempDir(t));
  assert.strictEqual(result.code, 1, result.stderr);
  assert.match(result.stderr, /\[error\] /);
});

test('a held answer shows a waiting line naming the endpoint, and the run goes on once it comes', { timeout: 60000 }, async (t) => {
  const { server, env } = await scriptedServer(t);
  const held = gate();
  t.after(() => held.open());
  server.script({ text: 'Here at last.', hold: held.promise });
  const waiting = new RegExp(`\\[waiting for ${server.baseUrl.replace(/[.]/g, '\\.')}: \\d+ s so far\\]`);
  const result = await run(['hello'], env, tempDir(t), (stderr) => {
    if (waiting.test(stderr)) held.open();
  });
  assert.strictEqual(result.code, 0, result.stderr);
  assert.match(result.stderr, waiting);
  assert.match(result.stdout, /Here at last\./);
});

test('a run held past --time-limit is cancelled and exits non-zero', { timeout: 60000 }, async (t) => {
  const { server, env } = await scriptedServer(t);
  const held = gate();
  t.after(() => held.open());
  server.script({ text: 'Too late.', hold: held.promise });
  const result = await run(['--time-limit', '1', 'hello'], env, tempDir(t));
  assert.strictEqual(result.code, 1, result.stderr);
  assert.match(result.stderr, /time limit of 1 s reached/);
  assert.doesNotMatch(result.stdout, /Too late/);
});
