'use strict';

// The shared runtime across host environments: each script runs in a fresh
// process so the counts start from zero.

const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');

const { probe: probePath } = require('../addon_paths.js');

function runScript(source) {
  const run = spawnSync(process.execPath, ['--expose-gc', '-e', source], {
    encoding: 'utf8',
    env: { ...process.env, NYX_PROBE: probePath },
  });
  assert.strictEqual(run.status, 0, `exit ${run.status} ${run.signal}\n${run.stdout}\n${run.stderr}`);
  return JSON.parse(run.stdout.trim().split('\n').pop());
}

// A Worker that loads the probe, reports the counts, starts `call` and says so.
const WORKER = `
const { parentPort } = require('node:worker_threads');
const probe = require(process.env.NYX_PROBE);
parentPort.postMessage({ stats: probe.runtimeStats() });
probe[process.env.NYX_CALL]().then((v) => parentPort.postMessage({ settled: v }));
parentPort.postMessage({ started: true });
`;

const HELPERS = `
const { Worker } = require('node:worker_threads');
function startWorker(call) {
  const w = new Worker(${JSON.stringify(WORKER)}, { eval: true, env: { ...process.env, NYX_CALL: call } });
  const seen = [];
  const started = new Promise((resolve, reject) => {
    w.on('message', (m) => { seen.push(m); if (m.started) resolve(); });
    w.on('error', reject);
  });
  return { w, seen, started };
}
`;

test('a Worker terminated with a call in flight releases the runtime; the next builds a new one', () => {
  const out = runScript(`${HELPERS}
(async () => {
  const a = startWorker('hold');
  await a.started;
  await a.w.terminate();
  global.gc();
  const b = startWorker('noop');
  await b.started;
  await b.w.terminate();
  console.log(JSON.stringify({ a: a.seen[0].stats, b: b.seen[0].stats }));
})();`);
  assert.deepStrictEqual(out.a, { builds: 1, releases: 0, environments: 1 });
  assert.deepStrictEqual(out.b, { builds: 2, releases: 1, environments: 1 });
});

test('environments share one runtime; work outliving its Worker settles nothing and harms nothing', () => {
  const out = runScript(`${HELPERS}
const probe = require(process.env.NYX_PROBE);
(async () => {
  const w = startWorker('holdAtGate');
  await w.started;
  const shared = w.seen[0].stats;
  await w.w.terminate();
  // The held work now finishes and posts to the ended Worker's settle channel.
  probe.openGate();
  const value = await probe.holdAtGate();
  console.log(JSON.stringify({ shared, after: probe.runtimeStats(), value }));
})();`);
  assert.deepStrictEqual(out.shared, { builds: 1, releases: 0, environments: 2 });
  assert.deepStrictEqual(out.after, { builds: 1, releases: 0, environments: 1 });
  assert.strictEqual(out.value, 'opened');
});

test('Workers ended while settlements stream in and while work waits leave the rest unharmed', () => {
  // Each Worker keeps 64 calls in flight (each settle starts the next) and 16
  // held at the gate; it is terminated once 1,000 have settled, so calls are
  // in flight at its end by construction. The held ones then finish into
  // channels that are gone.
  const flood = `
const { parentPort } = require('node:worker_threads');
const probe = require(process.env.NYX_PROBE);
for (let i = 0; i < 16; i++) probe.holdAtGate();
let settled = 0;
const next = () => probe.noop().then(() => { if (++settled === 1000) parentPort.postMessage('flowing'); next(); });
for (let i = 0; i < 64; i++) next();`;
  const out = runScript(`
const { Worker } = require('node:worker_threads');
const probe = require(process.env.NYX_PROBE);
(async () => {
  for (let round = 0; round < 4; round++) {
    const w = new Worker(${JSON.stringify(flood)}, { eval: true });
    await new Promise((resolve, reject) => { w.on('message', resolve); w.on('error', reject); });
    await w.terminate();
  }
  probe.openGate();
  const values = await Promise.all([probe.holdAtGate(), ...Array.from({ length: 100 }, () => probe.noop())]);
  console.log(JSON.stringify({ stats: probe.runtimeStats(), first: values[0], sum: values.slice(1).reduce((a, b) => a + b) }));
})();`);
  assert.deepStrictEqual(out, { stats: { builds: 1, releases: 0, environments: 1 }, first: 'opened', sum: 100 });
});

test('a call made while its Worker is being terminated leaves no exception to Node-API', () => {
  // The Worker's call is held in native code until termination was asked for,
  // then makes a promise that the ending environment refuses.
  const out = runScript(`
const { Worker } = require('node:worker_threads');
const probe = require(process.env.NYX_PROBE);
(async () => {
  const w = new Worker(\`
const { parentPort } = require('node:worker_threads');
const probe = require(process.env.NYX_PROBE);
parentPort.postMessage('entering');
probe.blockThenCall();\`, { eval: true });
  await new Promise((resolve, reject) => { w.on('message', resolve); w.on('error', reject); });
  probe.waitBlocked();
  const ended = w.terminate();
  probe.releaseBlocked();
  await ended;
  console.log(JSON.stringify({ passed: probe.blockedPassed(), after: await probe.noop() }));
})();`);
  assert.deepStrictEqual(out, { passed: 1, after: 1 });
});

test('a promise in flight keeps the process alive until it settles; an idle module lets it end', () => {
  const run = spawnSync(process.execPath, ['-e', `
const probe = require(process.env.NYX_PROBE);
probe.noop().then(() => probe.after(20)).then((v) => console.log(v));`], {
    encoding: 'utf8',
    env: { ...process.env, NYX_PROBE: probePath },
    timeout: 60000,
  });
  assert.strictEqual(run.status, 0, `${run.signal}\n${run.stderr}`);
  assert.strictEqual(run.stdout.trim(), 'settled');
});

test('the process exits with work in flight', () => {
  const run = spawnSync(process.execPath, ['-e', `
const probe = require(process.env.NYX_PROBE);
probe.hold();
probe.hold();
setImmediate(() => process.exit(7));`], { encoding: 'utf8', env: { ...process.env, NYX_PROBE: probePath } });
  assert.strictEqual(run.status, 7, run.stderr);
});
