'use strict';

const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const { StateGraphRuntime } = require('../index.js');

const UUID = '[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}';

function patch(version, operations) {
  return JSON.stringify({ expected_graph_version: version, operations });
}

function records(rt) {
  return JSON.parse(rt.eventsJson());
}

function throwsText(f, message) {
  assert.throws(f, (e) => {
    assert.strictEqual(e.message, message);
    assert.strictEqual(e.code, 'GenericFailure');
    return true;
  });
}

test('a new runtime is empty and stamps its correlation id on every record', () => {
  const plain = new StateGraphRuntime();
  assert.match(plain.branchId, new RegExp(`^branch-${UUID}$`));
  assert.strictEqual(plain.version, 0);
  assert.strictEqual(plain.eventsJson(), '[]');
  assert.strictEqual(plain.graphJson(), '{"version":0,"objects":{},"relations":{}}');
  assert.ok(!('correlation_id' in JSON.parse(new StateGraphRuntime(null).runGoal('x'))));

  const rt = new StateGraphRuntime('c1');
  const custom = JSON.parse(rt.emitCustom('n', '{"b":2,"a":[1]}'));
  assert.deepStrictEqual(custom.event, { type: 'custom', name: 'n', payload: { a: [1], b: 2 } });
  assert.strictEqual(custom.correlation_id, 'c1');
  assert.strictEqual(custom.branch_id, rt.branchId);
  const goal = JSON.parse(rt.runGoal('x'));
  assert.deepStrictEqual(goal.event, { type: 'goal_created', goal: 'x' });
  assert.strictEqual(goal.sequence, 1);
  assert.strictEqual(goal.previous_record_hash, custom.record_hash);
  assert.strictEqual(rt.version, 0);
  assert.strictEqual(JSON.parse(rt.emitCustom('n', '1')).event.payload, 1);
});

test('proposePatch applies a valid patch and records a rejected one', () => {
  const rt = new StateGraphRuntime();
  const ops = [
    { op: 'add_object', id: 'a', object_type: 'task', data: { n: 1 } },
    { op: 'add_object', id: 'b', object_type: 'task', data: null },
    { op: 'add_relation', id: 'r', relation_type: 'blocks', source: 'a', target: 'b', data: {} },
  ];
  assert.strictEqual(rt.proposePatch(patch(0, ops)), true);
  assert.strictEqual(rt.version, 3);
  assert.deepStrictEqual(Object.keys(JSON.parse(rt.graphJson()).objects), ['a', 'b']);

  assert.strictEqual(rt.proposePatch(patch(0, [])), false);
  const log = records(rt);
  assert.strictEqual(log.length, 7);
  assert.deepStrictEqual(log[6].event.type, 'patch_rejected');
  assert.strictEqual(log[6].event.reason, 'graph version conflict: expected 0, current 3');
  assert.strictEqual(rt.version, 3);
});

test('input errors are thrown before anything is recorded', () => {
  const rt = new StateGraphRuntime();
  const cases = [
    [() => rt.emitCustom('n', '{'), /^invalid custom payload: /],
    [() => rt.proposePatch('{"operations":[]}'), /^invalid graph patch: missing field `expected_graph_version`/],
    [() => rt.forkAt(-1), /^fork sequence must be non-negative$/],
    [() => StateGraphRuntime.restore('{}'), /^invalid graph events: /],
    [() => rt.forkAt(1), /^cannot fork at exclusive sequence 1$/],
  ];
  for (const [call, message] of cases) {
    assert.throws(call, (e) => message.test(e.message) && e.code === 'GenericFailure');
  }
  assert.strictEqual(rt.eventsJson(), '[]');
  assert.throws(() => rt.emitCustom(1, '1'), { code: 'StringExpected' });
  assert.throws(() => rt.forkAt('0'), { code: 'NumberExpected' });
  assert.throws(() => rt.graphJson.call({}), {
    message: 'Failed to unwrap exclusive reference of `JsStateGraphRuntime` type from napi value',
  });
  assert.throws(() => rt.diffJson({}), { message: 'Failed to recover `JsStateGraphRuntime` type from napi value' });
  // Without `new` there is no object of the class to hold a runtime.
  for (const self of [undefined, Object.create(StateGraphRuntime.prototype)]) {
    throwsText(() => StateGraphRuntime.call(self, 'c'),
      "Class constructor StateGraphRuntime cannot be invoked without 'new'");
  }
});

test('forkAt starts a branch from a prefix and leaves the source as it was', () => {
  const rt = new StateGraphRuntime('c1');
  rt.proposePatch(patch(0, [{ op: 'add_object', id: 'a', object_type: 't', data: 1 }]));
  rt.runGoal('later');
  const before = rt.eventsJson();
  const fork = rt.forkAt(3);
  assert.ok(fork instanceof StateGraphRuntime);
  assert.notStrictEqual(fork.branchId, rt.branchId);
  assert.strictEqual(rt.eventsJson(), before);
  const log = records(fork);
  assert.strictEqual(log.length, 4);
  assert.deepStrictEqual(log[3].event, { type: 'branch_forked', parent_branch_id: rt.branchId, fork_sequence: 3 });
  assert.strictEqual(log[3].causation_id, records(rt)[2].id);
  assert.strictEqual(fork.version, 1);
  fork.runGoal('on the branch');
  assert.strictEqual(records(rt).length, 4);
});

test('restore rebuilds the same runtime, and refuses a tampered log', () => {
  const rt = new StateGraphRuntime('c1');
  rt.proposePatch(patch(0, [{ op: 'add_object', id: 'a', object_type: 't', data: { x: 1.5 } }]));
  rt.emitCustom('n', '[1,2]');
  const restored = StateGraphRuntime.restore(rt.eventsJson());
  assert.strictEqual(restored.version, rt.version);
  assert.strictEqual(restored.graphJson(), rt.graphJson());
  assert.strictEqual(restored.eventsJson(), rt.eventsJson());
  assert.strictEqual(restored.branchId, rt.branchId);
  assert.strictEqual(JSON.parse(restored.runGoal('next')).correlation_id, 'c1');
  assert.ok(Object.values(JSON.parse(restored.diffJson(rt))).every((list) => list.length === 0));

  const tampered = records(rt);
  tampered[1].event.data = { x: 2 };
  throwsText(() => StateGraphRuntime.restore(JSON.stringify(tampered)),
    'invalid graph event log: record hash chain diverged at sequence 1');
});

test('diffJson compares two graphs and works against the instance itself', () => {
  const a = new StateGraphRuntime();
  const b = new StateGraphRuntime();
  b.proposePatch(patch(0, [{ op: 'add_object', id: 'o', object_type: 't', data: null }]));
  const self = JSON.parse(a.diffJson(a));
  assert.ok(Object.values(self).every((list) => list.length === 0));
  const diff = JSON.parse(a.diffJson(b));
  assert.deepStrictEqual(diff.objects_added, [{ id: 'o', type: 't', data: null, version: 1 }]);
});

test('the class and its members are laid out as the declarations say', () => {
  const proto = StateGraphRuntime.prototype;
  for (const name of ['graphJson', 'eventsJson', 'emitCustom', 'runGoal', 'proposePatch', 'forkAt', 'diffJson']) {
    const d = Object.getOwnPropertyDescriptor(proto, name);
    assert.ok(d.writable && d.enumerable && d.configurable, name);
  }
  for (const name of ['branchId', 'version']) {
    const d = Object.getOwnPropertyDescriptor(proto, name);
    assert.strictEqual(typeof d.get, 'function', name);
    assert.strictEqual(d.set, undefined, name);
  }
  const restore = Object.getOwnPropertyDescriptor(StateGraphRuntime, 'restore');
  assert.ok(!restore.writable && !restore.enumerable && !restore.configurable);
});

test('Workers constructing at the same time never see each other\'s construction', async () => {
  // Each Worker makes runtimes with `new` while the other makes them through
  // forkAt, released together; a flag shared between threads would leave a
  // `new` object without its runtime.
  const index = path.join(__dirname, '..', 'index.js');
  const code = `
const { workerData, parentPort } = require('node:worker_threads');
const { StateGraphRuntime } = require(${JSON.stringify(index)});
const gate = new Int32Array(workerData.gate);
Atomics.add(gate, 1, 1);
Atomics.wait(gate, 0, 0, 10000);
const seed = new StateGraphRuntime();
let failures = 0;
for (let i = 0; i < 3000; i++) {
  try {
    const rt = workerData.fork ? seed.forkAt(0) : new StateGraphRuntime();
    if (!rt.branchId.startsWith('branch-')) failures++;
  } catch (e) {
    failures++;
  }
}
parentPort.postMessage(failures);
`;
  const gate = new SharedArrayBuffer(8);
  const view = new Int32Array(gate);
  const workers = [false, true, false, true].map(
    (fork) => new Worker(code, { eval: true, workerData: { gate, fork } }));
  const results = workers.map((w) => new Promise((resolve, reject) => {
    w.once('message', resolve);
    w.once('error', reject);
  }));
  const deadline = Date.now() + 10000;
  while (Atomics.load(view, 1) < workers.length && Date.now() < deadline) {
    await new Promise((resolve) => setImmediate(resolve));
  }
  Atomics.store(view, 0, 1);
  Atomics.notify(view, 0);
  assert.deepStrictEqual(await Promise.all(results), [0, 0, 0, 0]);
  await Promise.all(workers.map((w) => w.terminate()));
});
