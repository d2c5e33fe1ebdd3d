// What every Node driver of the agent-loop benchmark shares: its command line,
// the workspace with the file each turn reads, the CPU window around the
// conversation, and the line it reports.
//
//   node <driver>.mjs --base-url URL --turns N [--stream]
// prints one line of JSON: {"turns": tool calls run, "us_per_turn": CPU
// microseconds of this process per turn over the conversation,
// "wakeups_per_turn": voluntary context switches of the process (a thread
// that blocked and was woken again) per turn, "answer": text}

import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const prompt =
  'Call the tool read on turns.txt with offset n - 1 and limit 1 for n = 1, 2, ... until told to stop, then answer.';
export const instructions = 'You drive a scripted benchmark conversation.';
export const readDescription = 'Reads `limit` lines of a workspace file from line `offset` (0-based).';

export function parseArgs(argv = process.argv.slice(2)) {
  const options = { baseUrl: '', turns: 0, stream: false };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--base-url') options.baseUrl = argv[++i];
    else if (argv[i] === '--turns') options.turns = Number(argv[++i]);
    else if (argv[i] === '--stream') options.stream = true;
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!options.baseUrl || !Number.isInteger(options.turns) || options.turns <= 0) {
    throw new Error('usage: --base-url URL --turns N [--stream]');
  }
  return options;
}

// A fresh workspace whose "turns.txt" has line t "ok t", the line turn t reads.
export function turnsWorkspace(turns) {
  const dir = mkdtempSync(join(tmpdir(), 'agent-loop-'));
  const lines = Array.from({ length: turns }, (_, i) => `ok ${i + 1}\n`);
  writeFileSync(join(dir, 'turns.txt'), lines.join(''));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// The peers' tool: what the built-in "read" does for the call, the file read
// from disk on every call. Counts its runs, so a driver that stops early shows it.
export function readTool(dir) {
  const state = { runs: 0 };
  state.execute = ({ file_path: path, offset, limit }) => {
    state.runs += 1;
    const lines = readFileSync(join(dir, path), 'utf8').split('\n');
    return lines.slice(offset, offset + limit).join('\n');
  };
  return state;
}

// Runs `conversation` (which resolves to the final text) and prints the report.
// Only the conversation is measured: not Node's start, the imports or building
// the client.
export async function measure(turns, tool, conversation) {
  const switchesBefore = process.resourceUsage().voluntaryContextSwitches;
  const before = process.cpuUsage();
  const answer = await conversation();
  const used = process.cpuUsage(before);
  const switches = process.resourceUsage().voluntaryContextSwitches - switchesBefore;
  const cpuUs = used.user + used.system;
  console.log(
    JSON.stringify({ turns: tool.runs, us_per_turn: cpuUs / turns, wakeups_per_turn: switches / turns, answer }),
  );
}
