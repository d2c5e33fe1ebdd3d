'use strict';

// Host callbacks called from native threads: a no-op pre_tool_use hook and a
// budget check, against a bare thread-safe function round trip (post, call
// the function, hand the result back), with 1 and 8 threads calling at once.
// Prints "BENCH node_<kind>_callback_c<n>_<p50|p99> <ours µs> <peer µs> us <ratio>",
// ratio = ours / peer (the overhead). Best of three rounds, alternating.

const { probe: probePath } = require('../addon_paths.js');
const probe = require(probePath);

const CALLS = Number(process.env.NYX_BENCH_CALLS || 20000);
const ROUNDS = 3;

function percentiles(lat) {
  const sorted = Float64Array.from(lat).sort();
  return { p50: sorted[Math.floor(sorted.length * 0.5)], p99: sorted[Math.floor(sorted.length * 0.99)] };
}

async function best(kind, fn, threads) {
  let out = null;
  for (let r = 0; r < ROUNDS; r++) {
    const p = percentiles(await probe.timeCallbacks(kind, fn, threads, Math.ceil(CALLS / threads)));
    if (!out || p.p50 < out.p50) out = p;
  }
  return out;
}

(async () => {
  const hook = () => null;
  const check = () => null;
  const bare = () => null;
  await probe.timeCallbacks('bare', bare, 1, 2000);
  await probe.timeCallbacks('hook', hook, 1, 2000);
  for (const threads of [1, 8]) {
    const peer = await best('bare', bare, threads);
    for (const [kind, fn] of [['hook', hook], ['budget', check]]) {
      const ours = await best(kind, fn, threads);
      for (const q of ['p50', 'p99']) {
        console.log(`BENCH node_${kind}_callback_c${threads}_${q} ${ours[q].toFixed(1)} ${peer[q].toFixed(1)} us ` +
          `${(ours[q] / peer[q]).toFixed(2)}`);
      }
    }
  }
  process.exit(0);
})();
