'use strict';

// The state graph's append path and its strict replay, from JavaScript.
//
// BENCH state_graph_emit_10000 <last µs/call> <first µs/call> µs/call <ratio>
//   10,000 emitCustom calls on one runtime (the event limit): the mean time
//   of the last 1,000 calls against the first 1,000. A ratio near 1 says an
//   append costs the same however long the log and large the graph are.
// BENCH state_graph_patch_3000 <last µs/call> <first µs/call> µs/call <ratio>
//   3,000 proposePatch calls of 3 operations each (two runtimes of 1,500, the
//   limit allowing 2,000), the graph growing by 3 objects per call: the last
//   300 calls of each against the first 300.
// BENCH state_graph_restore_10000 <restore ms> <sha256sum ms> ms <ratio>
//   StateGraphRuntime.restore of a 10,000-record log of growing and changing
//   objects, against sha256sum over the same bytes twice (an append hashes
//   about twice what it writes): a rough floor, ratio = ours / peer.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const { StateGraphRuntime } = require('../index.js');

const ROUNDS = 3;

function micros(from) {
  return Number(process.hrtime.bigint() - from) / 1e3;
}

function best(values) {
  return Math.min(...values);
}

function emitRound() {
  const rt = new StateGraphRuntime('bench');
  const times = new Float64Array(10000);
  for (let i = 0; i < 10000; i++) {
    const payload = `{"i":${i},"text":"step ${i} of the run","tags":["a","b"]}`;
    const t0 = process.hrtime.bigint();
    rt.emitCustom('bench.tick', payload);
    times[i] = micros(t0);
  }
  const mean = (from, to) => times.slice(from, to).reduce((a, b) => a + b, 0) / (to - from);
  return { first: mean(0, 1000), last: mean(9000, 10000) };
}

function addThree(rt, k) {
  const ops = [0, 1, 2].map((j) => ({
    op: 'add_object',
    id: `o${k}-${j}`,
    object_type: 'task',
    data: { k, j, title: `object ${k}.${j}` },
  }));
  return JSON.stringify({ expected_graph_version: rt.version, operations: ops });
}

function patchRound() {
  const first = [];
  const last = [];
  for (let r = 0; r < 2; r++) {
    const rt = new StateGraphRuntime('bench');
    for (let k = 0; k < 1500; k++) {
      const text = addThree(rt, k);
      const t0 = process.hrtime.bigint();
      if (!rt.proposePatch(text)) throw new Error('patch rejected');
      const t = micros(t0);
      if (k < 300) first.push(t);
      if (k >= 1200) last.push(t);
    }
  }
  const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
  return { first: mean(first), last: mean(last) };
}

// 2,000 patches of 5 records: adds, then updates of what is there.
function logOf10000() {
  const rt = new StateGraphRuntime('bench');
  const versions = new Map();
  for (let k = 0; k < 2000; k++) {
    let ops;
    if (k < 1000) {
      ops = [0, 1, 2].map((j) => ({ op: 'add_object', id: `o${k}-${j}`, object_type: 'task', data: { k, j } }));
      for (const o of ops) versions.set(o.id, 1);
    } else {
      ops = [0, 1, 2].map((j) => {
        const id = `o${k - 1000}-${j}`;
        const v = versions.get(id);
        versions.set(id, v + 1);
        return { op: 'update_object', id, expected_version: v, data: { k, j, done: true } };
      });
    }
    if (!rt.proposePatch(JSON.stringify({ expected_graph_version: rt.version, operations: ops }))) {
      throw new Error('patch rejected');
    }
  }
  return rt;
}

function restoreRound(text, file) {
  const t0 = process.hrtime.bigint();
  StateGraphRuntime.restore(text);
  const ours = micros(t0) / 1e3;
  const t1 = process.hrtime.bigint();
  execFileSync('sha256sum', [file, file]);
  const peer = micros(t1) / 1e3;
  return { ours, peer };
}

function line(name, ours, peer, unit, ratio) {
  console.log(`BENCH ${name} ${ours.toFixed(2)} ${peer.toFixed(2)} ${unit} ${ratio.toFixed(2)}`);
}

function main() {
  const emits = Array.from({ length: ROUNDS }, emitRound);
  const last = best(emits.map((r) => r.last));
  const first = best(emits.map((r) => r.first));
  line('state_graph_emit_10000', last, first, 'µs/call', last / first);

  const patches = Array.from({ length: ROUNDS }, patchRound);
  const plast = best(patches.map((r) => r.last));
  const pfirst = best(patches.map((r) => r.first));
  line('state_graph_patch_3000', plast, pfirst, 'µs/call', plast / pfirst);

  const rt = logOf10000();
  const text = rt.eventsJson();
  if (JSON.parse(text).length !== 10000) throw new Error('the log is not 10,000 records');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nyx-state-graph-bench-'));
  try {
    const file = path.join(dir, 'events.json');
    fs.writeFileSync(file, text);
    const rounds = Array.from({ length: ROUNDS }, () => restoreRound(text, file));
    const ours = best(rounds.map((r) => r.ours));
    const peer = best(rounds.map((r) => r.peer));
    line('state_graph_restore_10000', ours, peer, 'ms', ours / peer);
    console.log(`# log of ${text.length} bytes`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main();
