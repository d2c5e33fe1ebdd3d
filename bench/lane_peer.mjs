// The peers of lane_bench in the same run:
//   node lane_peer.mjs throughput <commands>   p-queue: one queue per lane with its concurrency limit
//   node lane_peer.mjs rate <commands> <per_window> <window_ms>   bottleneck as a token bucket
// Each prints one line of JSON.

import PQueue from 'p-queue';
import Bottleneck from 'bottleneck';

const [mode, ...args] = process.argv.slice(2);
const now = () => Number(process.hrtime.bigint()) / 1e6; // ms

function percentile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))];
}

async function throughput(n) {
  // The four lanes of a session queue: priority order, concurrency limits.
  const lanes = [
    { concurrency: 4, priority: 1 },
    { concurrency: 12, priority: 2 },
    { concurrency: 4, priority: 4 },
    { concurrency: 2, priority: 5 },
  ].map((l) => ({ ...l, queue: new PQueue({ concurrency: l.concurrency }) }));
  const latencies = new Array(n);
  const start = now();
  const done = [];
  for (let i = 0; i < n; i++) {
    const lane = lanes[i % 4];
    const submitted = now();
    done.push(lane.queue.add(async () => { latencies[i] = now() - submitted; }, { priority: -lane.priority }));
  }
  await Promise.all(done);
  const seconds = (now() - start) / 1000;
  latencies.sort((a, b) => a - b);
  return { commands_per_second: n / seconds, p50_ms: percentile(latencies, 0.5), p99_ms: percentile(latencies, 0.99) };
}

async function rate(n, perWindow, windowMs) {
  // The reservoir grows only on a heartbeat (250 ms by default, one increase
  // each): beating once per token interval lets it refill at the set rate.
  const tokenMs = windowMs / perWindow;
  const limiter = new Bottleneck({
    reservoir: perWindow,
    reservoirIncreaseAmount: 1,
    reservoirIncreaseInterval: tokenMs,
    reservoirIncreaseMaximum: perWindow,
    heartbeatInterval: tokenMs,
  });
  const starts = [];
  const start = now();
  const jobs = [];
  for (let i = 0; i < n; i++) jobs.push(limiter.schedule(async () => { starts.push(now() - start); }));
  await Promise.all(jobs);
  return { last_start_ms: Math.max(...starts) };
}

// One unmeasured round first: ours is timed in a process that has already
// run the same round, so the peer's code is compiled and warm as well.
if (mode === 'throughput') await throughput(Number(args[0]));
const result = mode === 'throughput' ? await throughput(Number(args[0]))
  : await rate(Number(args[0]), Number(args[1]), Number(args[2]));
console.log(JSON.stringify(result));
