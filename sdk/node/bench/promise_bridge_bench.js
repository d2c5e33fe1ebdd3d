'use strict';

// 100,000 awaited calls of a trivial asynchronous method through the bridge
// (body task, work task, settle channel) against a bare Node-API promise
// settled from a worker thread through a thread-safe function of its own.
// Prints "BENCH node_promise_bridge <ours calls/s> <peer calls/s> calls/s <ratio>"
// plus the p50/p99 latencies; ratio = peer rate / our rate (the overhead).
//
// The two run in alternating blocks of calls, so a change in the machine's
// load during a round weighs on both alike.

const { probe: probePath } = require('../addon_paths.js');
const probe = require(probePath);

const CALLS = Number(process.env.NYX_BENCH_CALLS || 100000);
const BLOCK = 1000;
const ROUNDS = 3;

function series() {
  return { lat: new Float64Array(CALLS), ns: 0 };
}

async function block(call, s, from, n) {
  const start = process.hrtime.bigint();
  for (let i = from; i < from + n; i++) {
    const t0 = process.hrtime.bigint();
    await call();
    s.lat[i] = Number(process.hrtime.bigint() - t0);
  }
  s.ns += Number(process.hrtime.bigint() - start);
}

function summary(s) {
  const lat = s.lat.sort();
  return {
    rate: CALLS / (s.ns / 1e9),
    p50: lat[Math.floor(CALLS * 0.5)] / 1e3,
    p99: lat[Math.floor(CALLS * 0.99)] / 1e3,
  };
}

async function round() {
  const ours = series();
  const peer = series();
  for (let from = 0, k = 0; from < CALLS; from += BLOCK, k++) {
    const n = Math.min(BLOCK, CALLS - from);
    // Alternate which goes first, so neither always follows the other.
    if (k % 2 === 0) {
      await block(probe.noop, ours, from, n);
      await block(probe.bareSettle, peer, from, n);
    } else {
      await block(probe.bareSettle, peer, from, n);
      await block(probe.noop, ours, from, n);
    }
  }
  return { ours: summary(ours), peer: summary(peer) };
}

(async () => {
  for (let i = 0; i < 2000; i++) {
    await probe.noop();
    await probe.bareSettle();
  }
  // The best of three rounds each.
  let ours = null;
  let peer = null;
  for (let r = 0; r < ROUNDS; r++) {
    const res = await round();
    if (!ours || res.ours.rate > ours.rate) ours = res.ours;
    if (!peer || res.peer.rate > peer.rate) peer = res.peer;
  }
  const f = (x) => x.toFixed(0);
  console.log(`latency_us ours p50=${ours.p50.toFixed(1)} p99=${ours.p99.toFixed(1)} ` +
    `peer p50=${peer.p50.toFixed(1)} p99=${peer.p99.toFixed(1)}`);
  console.log(`BENCH node_promise_bridge ${f(ours.rate)} ${f(peer.rate)} calls/s ${(peer.rate / ours.rate).toFixed(2)}`);
})();
