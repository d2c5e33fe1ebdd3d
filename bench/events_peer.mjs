// The peer of events_bench: JSON.parse and JSON.stringify over the same
// events, one per line, in the same run.
//
//   node events_peer.mjs <events file> <runs>
// prints one line of JSON: {"read_seconds": best, "write_seconds": best, "events": n, "bytes": n}

import { readFileSync } from 'node:fs';

const [file, runsText] = process.argv.slice(2);
const lines = readFileSync(file, 'utf8').split('\n').filter((l) => l.length > 0);
const runs = Number(runsText || 3);

let readBest = Infinity;
let writeBest = Infinity;
let bytes = 0;
for (let r = 0; r < runs; r++) {
  globalThis.gc?.();
  let start = process.hrtime.bigint();
  const events = new Array(lines.length);
  for (let i = 0; i < lines.length; i++) events[i] = JSON.parse(lines[i]);
  readBest = Math.min(readBest, Number(process.hrtime.bigint() - start) / 1e9);

  start = process.hrtime.bigint();
  let out = '';
  for (let i = 0; i < events.length; i++) out += JSON.stringify(events[i]) + '\n';
  // Flattening the rope is part of producing the text.
  bytes = Buffer.byteLength(out);
  writeBest = Math.min(writeBest, Number(process.hrtime.bigint() - start) / 1e9);
}
console.log(JSON.stringify({ read_seconds: readBest, write_seconds: writeBest, events: lines.length, bytes }));
