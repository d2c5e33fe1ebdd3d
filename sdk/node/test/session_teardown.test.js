'use strict';

// Nothing a session started outlives its host environment: a process that
// exits and a Worker that is terminated while a tool sleeps leave no process
// of that tool behind.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { Worker } = require('node:worker_threads');
const { ChatServer } = require('../test-support/chat_server.js');
const { tempDir } = require('../test-support/temp_dir.js');

const INDEX = path.join(__dirname, '..', 'index.js');

// The tool writes its shell's pid, then becomes the sleep under that pid.
const SLEEPER = { toolCalls: [{ id: 's1', name: 'bash', arguments: { command: 'echo $$ > pid.tmp && mv pid.tmp pid && exec sleep 60' } }] };

// Opens a session on the workspace, starts the sleeping tool and hands the
// pid to `report` once the tool runs. Source text: it runs in a child
// process or a Worker.
const RUN_SLEEPER = `
const fs = require('node:fs');
const path = require('node:path');
const { Agent } = require(${JSON.stringify(INDEX)});
async function runSleeper(config, workspace, report) {
  const agent = await Agent.create(config);
  const session = await agent.sessionAsync(workspace, { permissionPolicy: { allow: ['bash'], defaultDecision: 'deny' } });
  session.send('sleep').catch(() => {});
  const file = path.join(workspace, 'pid');
  const deadline = Date.now() + 30000;
  while (!fs.existsSync(file)) {
    if (Date.now() > deadline) throw new Error('the tool never started');
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  report(Number(fs.readFileSync(file, 'utf8').trim()));
}
`;

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    assert.strictEqual(e.code, 'ESRCH');
    return false;
  }
}

async function setUp(t) {
  const server = await new ChatServer().start();
  t.after(() => server.stop());
  server.script(SLEEPER, { text: 'slept' });
  const workspace = tempDir(t);
  let pid;
  // Whatever the outcome, the sleeper does not outlive the test.
  t.after(() => {
    if (pid && alive(pid)) process.kill(-pid, 'SIGKILL');
  });
  return { server, workspace, setPid: (p) => (pid = p) };
}

test('process.exit while a tool runs kills and reaps the tool', async (t) => {
  const { server, workspace, setPid } = await setUp(t);
  const child = spawn(process.execPath, ['-e', `${RUN_SLEEPER}
runSleeper(process.env.NYX_CONFIG, process.env.NYX_WORKSPACE, (pid) => {
  process.stdout.write(pid + '\\n');
  process.exit(0);
}).catch((e) => { console.error(e); process.exit(3); });`], {
    env: { ...process.env, NYX_CONFIG: server.config(), NYX_WORKSPACE: workspace },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (err += d));
  const started = Date.now();
  const code = await new Promise((resolve) => child.on('exit', resolve));
  assert.strictEqual(code, 0, err);
  const pid = Number(out.trim());
  setPid(pid);
  assert.ok(pid > 0, out);
  assert.strictEqual(alive(pid), false);
  // The exit waited for the tool's end, not for the sleep.
  assert.ok(Date.now() - started < 30000);
});

test('a Worker terminated while a tool runs kills and reaps the tool; the main thread goes on', async (t) => {
  const { server, workspace, setPid } = await setUp(t);
  const worker = new Worker(`${RUN_SLEEPER}
const { parentPort, workerData } = require('node:worker_threads');
runSleeper(workerData.config, workerData.workspace, (pid) => parentPort.postMessage(pid));`, {
    eval: true,
    workerData: { config: server.config(), workspace },
  });
  const pid = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  setPid(pid);
  assert.strictEqual(alive(pid), true);
  await worker.terminate();
  assert.strictEqual(alive(pid), false);
  // The run ended with its Worker: the model was asked once, never again.
  assert.strictEqual(server.requests.length, 1);
});
