'use strict';

// 100,000 awaited calls of a trivial asynchronous method through the bridge
// (body task, work task, settle channel) against a bare Node-API promise
// settled from a worker thread. Prints
// "BENCH node_promise_bridge <ours calls/s> <peer calls/s> calls/s <ratio>"
// plus the p50/p99 latencies; ratio = peer rate / our rate (the overhead).

const { probe: probePath } = require('../addon_paths.js');
const probe = require(probePath);

const CALLS = Number(process.env.NYX_BENCH_CALLS || 100000);

async function measure(call) {
  const lat = new Float64Array(CALLS);
  const start = process.hrtime.bigint();
  for (let i = 0; i < CALLS; i++) {
    const t0 = process.hrtime.bigint();
    await call();
    lat[i] = Number(process.hrtime.bigint() - t0);
  }
  const secs = Number(process.hrtime.bigint() - start) / 1e9;
  lat.sort();
  return { rate: CALLS / secs, p50: lat[Math.floor(CALLS * 0.5)] / 1e3, p99: lat[Math.floor(CALLS * 0.99)] / 1e3 };
}

(async () => {
  // Warm both paths, then take the best of three rounds each.
  for (let i = 0; i < 2000; i++) {
    await probe.noop();
    await probe.bareSettle();
  }
  let ours = null;
  let peer = null;
  for (let round = 0; round < 3; round++) {
    const o = await measure(probe.noop);
    const p = await measure(probe.bareSettle);
    if (!ours || o.rate > ours.rate) ours = o;
    if (!peer || p.rate > peer.rate) peer = p;
  }
  const f = (x) => x.toFixed(0);
  console.log(`latency_us ours p50=${ours.p50.toFixed(1)} p99=${ours.p99.toFixed(1)} ` +
    `peer p50=${peer.p50.toFixed(1)} p99=${peer.p99.toFixed(1)}`);
  console.log(`BENCH node_promise_bridge ${f(ours.rate)} ${f(peer.rate)} calls/s ${(peer.rate / ours.rate).toFixed(2)}`);
})();
