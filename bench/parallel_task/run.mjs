// The fan-out benchmark: the client CPU per delegated child when one call
// fans N children out, each answered with one scripted turn by the
// chat-completions server in a process of its own. Ours is the parallel_task
// tool (children streamed, at most max_parallel_tasks at once); the peer is
// @openai/agents running N agents-as-tools in one turn. Each driver measures
// its own CPU; every measurement gets a fresh server, and the drivers take
// turns so drift hits both alike.
//
//   node bench/parallel_task/run.mjs [--children N] [--rounds R] [--runs K] [--build-dir DIR]
//
// prints, from the best run of each (ratio above 1 is better for ours; target 5):
//   BENCH parallel_task_child_cpu <ours> <peer> us/child <peer/ours>

import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { runDriver as runChild, startServer as startChild } from '../common/processes.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const options = { children: 32, rounds: 20, runs: 3, buildDir: join(root, 'build', 'bench') };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  if (argv[i] === '--children') options.children = Number(argv[++i]);
  else if (argv[i] === '--rounds') options.rounds = Number(argv[++i]);
  else if (argv[i] === '--runs') options.runs = Number(argv[++i]);
  else if (argv[i] === '--build-dir') options.buildDir = resolve(argv[++i]);
  else {
    console.error(`parallel_task: unknown argument ${argv[i]}`);
    process.exit(2);
  }
}
const binDir = join(options.buildDir, 'bench', 'parallel_task');
const serverPath = join(binDir, 'parallel_task_chat_server');
const drivers = [
  { name: 'nyx', command: [join(binDir, 'parallel_task_nyx_driver')] },
  { name: 'openai-agents', command: [process.execPath, join(here, 'peer.mjs')] },
];
for (const path of [serverPath, drivers[0].command[0]]) {
  if (!existsSync(path)) {
    console.error(`parallel_task: ${path} is missing: cmake --build --preset bench`);
    process.exit(1);
  }
}

function startServer() {
  return startChild(serverPath);
}

function runDriver(command, baseUrl) {
  const args = [...command.slice(1), '--base-url', baseUrl, '--children', String(options.children),
    '--rounds', String(options.rounds)];
  return runChild(command[0], args, { cwd: root, timeout: 300_000 });
}

async function measureOnce(driver) {
  const server = startServer();
  try {
    const result = await runDriver(driver.command, await server.url);
    if (result.code !== 0) throw new Error(`exit ${result.code}: ${result.err.trim().slice(-2000)}`);
    const report = JSON.parse(result.out.trim().split('\n').at(-1));
    if (report.children !== options.children * options.rounds) throw new Error(`ran ${report.children} children`);
    if (report.max_open !== undefined && report.max_open > report.width) {
      throw new Error(`${report.max_open} children open at once, the width is ${report.width}`);
    }
    return report;
  } finally {
    await server.stop();
    const refused = server.failures.filter((line) => line.startsWith('FAIL'));
    if (refused.length) throw new Error(`the server refused: ${refused.join('; ')}`);
  }
}

const best = new Map();
let failed = false;
for (let run = 0; run < options.runs; run++) {
  for (const d of drivers) {
    try {
      const report = await measureOnce(d);
      if (!best.has(d) || report.us_per_child < best.get(d).us_per_child) best.set(d, report);
    } catch (e) {
      console.error(`parallel_task: driver ${d.name}: ${e.message}`);
      failed = true;
    }
  }
}
const ours = best.get(drivers[0]);
const peer = best.get(drivers[1]);
if (ours) {
  console.log(
    `BENCH parallel_task_child_cpu driver=nyx us_per_child=${ours.us_per_child.toFixed(1)} ` +
      `max_open=${ours.max_open} width=${ours.width} children=${options.children}`,
  );
}
if (ours && peer) {
  console.log(
    `BENCH parallel_task_child_cpu ${ours.us_per_child.toFixed(1)} ${peer.us_per_child.toFixed(1)} us/child ` +
      `${(peer.us_per_child / ours.us_per_child).toFixed(2)}`,
  );
}
process.exit(failed ? 1 : 0);
