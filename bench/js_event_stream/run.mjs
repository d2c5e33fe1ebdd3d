// The event-stream benchmark: how fast a run's events reach JavaScript. The
// chat-completions server (delta_server.mjs, a process of its own) answers one
// run with N text deltas; each driver, a child process, reads the run's events
// with `for await` and measures its own loop. Every measurement gets a fresh
// server, and the drivers take turns so drift hits all alike.
//
//   node bench/js_event_stream/run.mjs [--deltas N] [--rounds R]
//
// prints, medians of the rounds (rates and CPU per text-delta event, the unit
// every client delivers once per delta; ratio above 1 is better for ours):
//   BENCH js_event_stream_server_alone <deltas/s> deltas/s   (node's http client, nothing parsed)
//   BENCH js_event_stream driver=NAME deltas_per_s=X cpu_ns_per_delta=Y events=E deltas=N rounds=R
//   BENCH js_event_stream_rate <ours> <fastest peer> deltas/s <ours/peer>          (target: 3)
//   BENCH js_event_stream_cpu <ours> <peer of least CPU> ns/delta <peer/ours>
// and, from one paused read per driver (1,000 events read, then no reading
// until the server has sent all or is held back by the socket):
//   BENCH js_event_stream_paused driver=NAME rss_growth_kb=G server_sent=S/T
//   BENCH js_event_stream_paused_rss_growth <ours> <least peer> KiB(lower-better) <peer/ours>

import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { median, runDriver as runChild, startServer as startChild } from '../common/processes.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');

const options = { deltas: 100_000, rounds: 3 };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  if (argv[i] === '--deltas') options.deltas = Number(argv[++i]);
  else if (argv[i] === '--rounds') options.rounds = Number(argv[++i]);
  else {
    console.error(`js_event_stream: unknown argument ${argv[i]}`);
    process.exit(2);
  }
}
const runTimeoutMs = 300_000;
const script = (name) => join(here, name);
const addon = createRequire(import.meta.url)(join(root, 'sdk', 'node', 'addon_paths.js')).addon;
const drivers = [
  { name: 'nyx', script: script('nyx_driver.mjs'), ours: true },
  { name: 'ai-sdk', script: script('ai_sdk_driver.mjs') },
  { name: 'openai-agents', script: script('openai_agents_driver.mjs') },
].filter((d) => {
  if (!d.ours || existsSync(addon)) return true;
  console.log(`BENCH js_event_stream driver=${d.name} skipped: module not built (${addon}; scripts/build-addon)`);
  return false;
});

function startServer() {
  return startChild(process.execPath, [script('delta_server.mjs'), '--deltas', String(options.deltas)]);
}

function runDriver(path, args) {
  return runChild(process.execPath, [path, ...args], { cwd: root, timeout: runTimeoutMs });
}

// One measured run; throws with what went wrong.
async function measureOnce(path, pause) {
  const server = startServer();
  try {
    const baseUrl = await server.url;
    const args = ['--base-url', baseUrl, '--deltas', String(options.deltas), ...(pause ? ['--pause'] : [])];
    const result = await runDriver(path, args);
    if (result.code !== 0) throw new Error(`exit ${result.code}: ${result.err.trim().slice(-2000)}`);
    let report;
    try {
      report = JSON.parse(result.out.trim().split('\n').at(-1));
    } catch {
      throw new Error(`no JSON report: ${result.out.slice(-500)}`);
    }
    if (report.deltas !== options.deltas) throw new Error(`read ${report.deltas} text deltas of ${options.deltas}`);
    return report;
  } finally {
    await server.stop();
  }
}

const alone = [];
for (let round = 0; round < options.rounds; round++) alone.push(await measureOnce(script('raw_reader.mjs'), false));
console.log(`BENCH js_event_stream_server_alone ${median(alone.map((r) => r.deltas / r.seconds)).toFixed(0)} deltas/s`);

const samples = new Map(drivers.map((d) => [d, []]));
const failed = new Map();
for (let round = 0; round < options.rounds; round++) {
  for (const d of drivers) {
    if (failed.has(d)) continue;
    try {
      samples.get(d).push(await measureOnce(d.script, false));
    } catch (e) {
      failed.set(d, e.message);
    }
  }
}

const rates = new Map();
const cpus = new Map();
for (const d of drivers) {
  if (failed.has(d)) {
    console.log(`BENCH js_event_stream driver=${d.name} failed`);
    console.error(`js_event_stream: driver ${d.name}: ${failed.get(d)}`);
    continue;
  }
  const runs = samples.get(d);
  const rate = median(runs.map((r) => r.deltas / r.seconds));
  const cpu = median(runs.map((r) => (r.cpu_us * 1000) / r.deltas));
  rates.set(d, rate);
  cpus.set(d, cpu);
  console.log(
    `BENCH js_event_stream driver=${d.name} deltas_per_s=${rate.toFixed(0)} cpu_ns_per_delta=${cpu.toFixed(0)} ` +
      `events=${runs[0].events} deltas=${options.deltas} rounds=${runs.length}`,
  );
}

// The peer best at a measure, against ours.
function versus(values, better) {
  const ours = [...values].find(([d]) => d.ours)?.[1];
  const peers = [...values].filter(([d]) => !d.ours).map(([, v]) => v);
  if (ours === undefined || peers.length === 0) return undefined;
  return { ours, peer: better(...peers) };
}
const rate = versus(rates, Math.max);
if (rate) {
  console.log(`BENCH js_event_stream_rate ${rate.ours.toFixed(0)} ${rate.peer.toFixed(0)} deltas/s ${(rate.ours / rate.peer).toFixed(2)}`);
}
const cpu = versus(cpus, Math.min);
if (cpu) console.log(`BENCH js_event_stream_cpu ${cpu.ours.toFixed(0)} ${cpu.peer.toFixed(0)} ns/delta ${(cpu.peer / cpu.ours).toFixed(2)}`);

const growths = new Map();
for (const d of drivers) {
  try {
    const r = await measureOnce(d.script, true);
    const growth = r.rss_paused_max_kb - r.rss_at_pause_kb;
    growths.set(d, growth);
    console.log(
      `BENCH js_event_stream_paused driver=${d.name} rss_growth_kb=${growth} ` +
        `server_sent=${r.server_sent}/${r.server_total}${r.server_finished ? ' (all)' : ''}`,
    );
  } catch (e) {
    failed.set(d, e.message);
    console.log(`BENCH js_event_stream_paused driver=${d.name} failed`);
    console.error(`js_event_stream: paused driver ${d.name}: ${e.message}`);
  }
}
const growth = versus(growths, Math.min);
if (growth) {
  // At least 1 KiB on each side, so a flat line does not divide by zero.
  const [ours, peer] = [Math.max(growth.ours, 1), Math.max(growth.peer, 1)];
  console.log(`BENCH js_event_stream_paused_rss_growth ${growth.ours} ${growth.peer} KiB(lower-better) ${(peer / ours).toFixed(2)}`);
}
process.exit(failed.size ? 1 : 0);
