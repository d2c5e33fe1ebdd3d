'use strict';

// The README's example program, run as a user would, against the scripted server.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { ChatServer } = require('../test-support/chat_server.js');
const { tempDir } = require('../test-support/temp_dir.js');

const EXAMPLE = path.join(__dirname, '..', '..', '..', 'examples', 'run.mjs');

function run(args, env, cwd) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [EXAMPLE, ...args], { env, cwd });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    child.on('close', (code) => resolve({ code, stdout, stderr }));
  });
}

function baseEnv() {
  const env = { ...process.env };
  for (const key of ['OPENAI_API_KEY', 'OPENAI_BASE_URL', 'OPENAI_MODEL']) delete env[key];
  return env;
}

test('without an endpoint the example fails at once, naming the variables', async (t) => {
  const result = await run(['hello'], baseEnv(), tempDir(t));
  assert.strictEqual(result.code, 2);
  assert.match(result.stderr, /OPENAI_API_KEY/);
  assert.match(result.stderr, /OPENAI_BASE_URL/);
});

test('the example streams a run that reads a file, then prints the answer', async (t) => {
  const server = await new ChatServer().start();
  t.after(() => server.stop());
  const workspace = tempDir(t);
  fs.writeFileSync(path.join(workspace, 'notes.txt'), 'buy milk\n');
  server.script(
    { toolCalls: [{ id: 'call_1', name: 'read', arguments: { file_path: 'notes.txt' } }] },
    { pieces: ['You need ', 'milk.'] },
  );
  const env = { ...baseEnv(), OPENAI_BASE_URL: server.baseUrl, OPENAI_API_KEY: 'sk-test', OPENAI_MODEL: 'gpt-4o' };
  const result = await run(['What do my notes say?'], env, workspace);
  assert.strictEqual(result.code, 0, result.stderr);
  assert.match(result.stdout, /You need milk\./);
  assert.match(result.stdout, /Answer: You need milk\./);
  assert.match(result.stderr, /\[tool read\]/);
  assert.ok(JSON.stringify(server.requests[1].messages).includes('buy milk'));
});
