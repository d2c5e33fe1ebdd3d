// The agent-loop benchmark: the CPU time a client spends per turn of a
// scripted conversation (N tool turns, each reading line t of a workspace
// file with the tool "read", then an answer) against the
// chat-completions server in a process of its own. Each driver is a child
// process that measures its own CPU over the conversation; every run gets a
// fresh server, and runs of the drivers take turns so drift hits all alike.
//
//   node bench/agent_loop/run.mjs [--turns N] [--runs R] [--build-dir DIR] [--ours-only]
//
// prints per driver (the median of the runs):
//   BENCH agent_loop_turn_cpu driver=NAME mode=stream|whole us_per_turn=X wakeups_per_turn=W turns=N runs=R
// (W: the process's voluntary context switches per turn, the median of the runs)
// and, once our loop's driver is built, against the fastest peer (ratio above 1
// is better for ours):
//   BENCH agent_loop_turn_cpu_vs_fastest_peer <ours> <peer> us/turn <ratio>
// and the same loop driven from JavaScript through the Node module (driver
// nyx-js, its "read" the built-in one, the peers' a function of their own over
// fs.readFileSync; target: ratio at least 10):
//   BENCH agent_loop_js_turn_cpu_vs_fastest_peer <ours from JS> <peer> us/turn <ratio>
// and the run entry against the direct loop (target: ratio at most 1.05), each
// the best of its runs, which take turns, so that a busy machine's noise
// (which only adds) cancels out:
//   BENCH agent_loop_entry_vs_direct <entry> <direct> us/turn <ratio>
// --ours-only runs just our two drivers, for that comparison.

import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { median, runDriver as runChild, startServer as startChild } from '../common/processes.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');

const options = { turns: 200, runs: 3, buildDir: join(root, 'build', 'bench'), oursOnly: false };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  if (argv[i] === '--turns') options.turns = Number(argv[++i]);
  else if (argv[i] === '--runs') options.runs = Number(argv[++i]);
  else if (argv[i] === '--build-dir') options.buildDir = resolve(argv[++i]);
  else if (argv[i] === '--ours-only') options.oursOnly = true;
  else {
    console.error(`agent_loop: unknown argument ${argv[i]}`);
    process.exit(2);
  }
}
const binDir = join(options.buildDir, 'bench', 'agent_loop');
const serverPath = join(binDir, 'agent_loop_chat_server');
// Built from bench/agent_loop/nyx_driver.cpp once that exists (see its CMakeLists.txt).
const nyxPath = join(binDir, 'agent_loop_nyx_driver');
const runTimeoutMs = 300_000;
const addon = createRequire(import.meta.url)(join(root, 'sdk', 'node', 'addon_paths.js')).addon;

const node = (script, stream) => [process.execPath, join(here, script), ...(stream ? ['--stream'] : [])];
const drivers = [
  { name: 'nyx', mode: 'stream', command: [nyxPath], ours: true },
  // The same conversation through the run entry (planning Disabled), against the direct loop above.
  { name: 'nyx-entry', mode: 'stream', command: [nyxPath, '--entry', 'invocation'], entry: true },
  // A session of the Node module (the release build of scripts/build-addon).
  { name: 'nyx-js', mode: 'stream', command: node('nyx_js_driver.mjs', false), js: true },
  { name: 'openai-agents', mode: 'stream', command: node('openai_agents_driver.mjs', true) },
  { name: 'openai-agents', mode: 'whole', command: node('openai_agents_driver.mjs', false) },
  { name: 'ai-sdk', mode: 'stream', command: node('ai_sdk_driver.mjs', true) },
  { name: 'ai-sdk', mode: 'whole', command: node('ai_sdk_driver.mjs', false) },
];

// Starts the server and resolves once it has told its URL; `failures` collects
// the requests it refused.
function startServer() {
  return startChild(serverPath, ['--turns', String(options.turns), '--tool', 'read']);
}

function runDriver(command, baseUrl) {
  const args = [...command.slice(1), '--base-url', baseUrl, '--turns', String(options.turns)];
  return runChild(command[0], args, { cwd: root, timeout: runTimeoutMs });
}

// One measured conversation; throws with what went wrong.
async function measureOnce(driver) {
  const server = startServer();
  try {
    const baseUrl = await server.url;
    const result = await runDriver(driver.command, baseUrl);
    await server.stop();
    const refused = server.failures.filter((line) => line.startsWith('FAIL'));
    if (refused.length) throw new Error(`the server refused: ${refused.join('; ')}`);
    if (result.code !== 0) throw new Error(`exit ${result.code}: ${result.err.trim().slice(-2000)}`);
    let report;
    try {
      report = JSON.parse(result.out.trim().split('\n').at(-1));
    } catch {
      throw new Error(`no JSON report: ${result.out.slice(-500)}`);
    }
    const answer = `Finished ${options.turns} turns.`;
    if (report.turns !== options.turns) throw new Error(`ran ${report.turns} tool turns of ${options.turns}`);
    if (report.answer !== answer) throw new Error(`answered ${JSON.stringify(report.answer)}, not "${answer}"`);
    if (!(report.us_per_turn > 0)) throw new Error(`no CPU time: ${result.out.trim()}`);
    return report;
  } finally {
    await server.stop();
  }
}

if (!existsSync(serverPath)) {
  console.error(`agent_loop: ${serverPath} is missing: cmake --build --preset bench --target agent_loop_chat_server`);
  process.exit(1);
}
const active = drivers.filter((d) => {
  if (options.oursOnly && !(d.ours || d.entry)) return false;
  if (d.js) {
    if (existsSync(addon)) return true;
    console.log(`BENCH agent_loop_turn_cpu driver=${d.name} skipped: module not built (${addon})`);
    return false;
  }
  if (!(d.ours || d.entry) || existsSync(d.command[0])) return true;
  console.log(`BENCH agent_loop_turn_cpu driver=${d.name} skipped: binary not built (${d.command[0]})`);
  return false;
});
const samples = new Map(active.map((d) => [d, []]));
const wakeups = new Map(active.map((d) => [d, []]));
const failed = new Map();
for (let run = 0; run < options.runs; run++) {
  for (const d of active) {
    if (failed.has(d)) continue;
    try {
      const report = await measureOnce(d);
      samples.get(d).push(report.us_per_turn);
      wakeups.get(d).push(report.wakeups_per_turn);
    } catch (e) {
      failed.set(d, e.message);
    }
  }
}

let ours;
let oursJs;
let fastestPeer;
let bestOurs;
let bestEntry;
for (const d of active) {
  if (failed.has(d)) {
    console.log(`BENCH agent_loop_turn_cpu driver=${d.name} mode=${d.mode} failed`);
    console.error(`agent_loop: driver ${d.name} (${d.mode}): ${failed.get(d)}`);
    continue;
  }
  const us = median(samples.get(d));
  console.log(
    `BENCH agent_loop_turn_cpu driver=${d.name} mode=${d.mode} us_per_turn=${us.toFixed(1)} ` +
      `wakeups_per_turn=${median(wakeups.get(d)).toFixed(1)} turns=${options.turns} runs=${options.runs}`,
  );
  const best = Math.min(...samples.get(d));
  if (d.ours) [ours, bestOurs] = [us, best];
  else if (d.js) oursJs = us;
  else if (d.entry) bestEntry = best;
  else fastestPeer = Math.min(fastestPeer ?? Infinity, us);
}
if (ours !== undefined && fastestPeer !== undefined) {
  console.log(
    `BENCH agent_loop_turn_cpu_vs_fastest_peer ${ours.toFixed(1)} ${fastestPeer.toFixed(1)} us/turn ` +
      `${(fastestPeer / ours).toFixed(2)}`,
  );
}
if (oursJs !== undefined && fastestPeer !== undefined) {
  console.log(
    `BENCH agent_loop_js_turn_cpu_vs_fastest_peer ${oursJs.toFixed(1)} ${fastestPeer.toFixed(1)} us/turn ` +
      `${(fastestPeer / oursJs).toFixed(2)}`,
  );
}
if (bestOurs !== undefined && bestEntry !== undefined) {
  // Target: the run entry costs at most 5 % over the direct loop (ratio <= 1.05).
  console.log(
    `BENCH agent_loop_entry_vs_direct ${bestEntry.toFixed(1)} ${bestOurs.toFixed(1)} us/turn ` +
      `${(bestEntry / bestOurs).toFixed(3)}`,
  );
}
process.exit(failed.size ? 1 : 0);
