// The peer of file_store_bench in the same run:
//   node file_store_peer.mjs <session document> <work dir> <runs>
// Saves the parsed session as Node would (JSON.stringify, write, fsync,
// rename) and loads it back (read, JSON.parse); prints one line of JSON with
// the best round trip and the fsync time within it, in milliseconds.
import fs from 'node:fs';
import path from 'node:path';

const [documentPath, workDir, runsText] = process.argv.slice(2);
const runs = Number(runsText);
const session = JSON.parse(fs.readFileSync(documentPath, 'utf8'));
fs.mkdirSync(workDir, { recursive: true, mode: 0o700 });
const target = path.join(workDir, 'session.json');
const now = () => Number(process.hrtime.bigint()) / 1e6;

let best = Infinity;
let bestFsync = 0;
let bytes = 0;
for (let r = 0; r < runs; r++) {
  const start = now();
  const text = JSON.stringify(session, null, 2);
  const temp = `${target}.${process.pid}.${r}.tmp`;
  const fd = fs.openSync(temp, 'wx', 0o600);
  fs.writeSync(fd, text);
  const syncStart = now();
  fs.fsyncSync(fd);
  const fsync = now() - syncStart;
  fs.closeSync(fd);
  fs.renameSync(temp, target);
  const loaded = JSON.parse(fs.readFileSync(target, 'utf8'));
  const took = now() - start;
  if (loaded.session.id !== session.session.id) throw new Error('read back another session');
  bytes = Buffer.byteLength(text);
  if (took < best) {
    best = took;
    bestFsync = fsync;
  }
}
console.log(JSON.stringify({ round_trip_ms: best, fsync_ms: bestFsync, bytes }));
