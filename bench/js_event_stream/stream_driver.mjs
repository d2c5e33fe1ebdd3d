// What every driver of the event-stream benchmark shares: its command line,
// the measured loop over a run's events, and the paused read.
//
//   node <driver>.mjs --base-url URL --deltas N [--pause]
//
// prints one line of JSON. Without --pause: {"events": events read, "deltas":
// text deltas among them, "seconds": wall time of the loop, "cpu_us": CPU of
// this process over the loop}. With --pause: the host reads 1,000 events, then
// stops reading until the server has sent everything (or has stopped being
// able to send), samples RSS while paused, then reads the rest:
// {"events", "deltas", "rss_at_pause_kb", "rss_paused_max_kb", "server_sent",
// "server_total", "server_finished"}.

import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

export const prompt = 'Stream the benchmark text.';
export const instructions = 'You answer a scripted benchmark.';

export function parseArgs(argv = process.argv.slice(2)) {
  const options = { baseUrl: '', deltas: 0, pause: false };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--base-url') options.baseUrl = argv[++i];
    else if (argv[i] === '--deltas') options.deltas = Number(argv[++i]);
    else if (argv[i] === '--pause') options.pause = true;
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!options.baseUrl || !Number.isInteger(options.deltas) || options.deltas <= 0) {
    throw new Error('usage: --base-url URL --deltas N [--pause]');
  }
  return options;
}

function rssKb() {
  return Number(/VmRSS:\s+(\d+)/.exec(readFileSync('/proc/self/status', 'utf8'))[1]);
}

async function serverProgress(baseUrl) {
  return (await fetch(`${baseUrl}/progress`)).json();
}

// Waits until the server has written the whole stream, or its count of sent
// bytes has not moved for half a second (the socket is full: the client
// pushes back).
async function serverDone(baseUrl) {
  let last = -1;
  let still = 0;
  for (;;) {
    const p = await serverProgress(baseUrl);
    if (p.finished) return p;
    still = p.sent === last ? still + 1 : 0;
    if (still >= 10) return p;
    last = p.sent;
    await sleep(50);
  }
}

// `open()` resolves to the async iterable of one run's events; `isDelta(e)`
// tells the text deltas among them. Only the loop over the events is
// measured, not the imports, the client's set-up or the call opening the run.
export async function measure(options, open, isDelta) {
  const events = await open();
  const iterator = events[Symbol.asyncIterator]();
  let count = 0;
  let deltas = 0;
  const report = {};
  if (options.pause) {
    while (count < 1000) {
      const { value, done } = await iterator.next();
      if (done) throw new Error(`the run ended after ${count} events`);
      ++count;
      if (isDelta(value)) ++deltas;
    }
    report.rss_at_pause_kb = rssKb();
    const p = await serverDone(options.baseUrl);
    let max = rssKb();
    for (let i = 0; i < 5; i++) {
      await sleep(100);
      max = Math.max(max, rssKb());
    }
    Object.assign(report, {
      rss_paused_max_kb: max,
      server_sent: p.sent,
      server_total: p.total,
      server_finished: p.finished,
    });
  }
  const wallStart = process.hrtime.bigint();
  const before = process.cpuUsage();
  for (;;) {
    const { value, done } = await iterator.next();
    if (done) break;
    ++count;
    if (isDelta(value)) ++deltas;
  }
  const used = process.cpuUsage(before);
  const seconds = Number(process.hrtime.bigint() - wallStart) / 1e9;
  if (!options.pause) Object.assign(report, { seconds, cpu_us: used.user + used.system });
  console.log(JSON.stringify({ events: count, deltas, ...report }));
}
