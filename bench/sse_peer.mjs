// The peer of sse_bench: eventsource-parser and JSON.parse over the same
// recorded stream, fed in the same chunks, keeping what an answer needs (text,
// reasoning, tool-call arguments, usage).
//
//   node sse_peer.mjs <stream file> <chunk sizes file> <runs>
// prints one line of JSON: {"seconds": best run, "peak_kb": peak RSS growth, "text_bytes": n, "done": true}

import { readFileSync, writeFileSync } from 'node:fs';
import { createParser } from 'eventsource-parser';

const [file, sizesFile, runsText] = process.argv.slice(2);
const data = readFileSync(file);
const sizes = readFileSync(sizesFile, 'utf8').trim().split('\n').map(Number);
const runs = Number(runsText || 3);

function status(field) {
  const m = new RegExp(`${field}:\\s+(\\d+)`).exec(readFileSync('/proc/self/status', 'utf8'));
  return Number(m[1]);
}

function readStream() {
  let text = '';
  let reasoning = '';
  const tools = new Map();
  let usage = null;
  let done = false;
  const parser = createParser({
    onEvent(event) {
      if (done) return;
      if (event.data === '[DONE]') {
        done = true;
        return;
      }
      let chunk;
      try {
        chunk = JSON.parse(event.data);
      } catch {
        return;
      }
      if (chunk.usage) usage = chunk.usage;
      const delta = chunk.choices?.[0]?.delta;
      if (!delta) return;
      if (delta.content) text += delta.content;
      if (delta.reasoning_content) reasoning += delta.reasoning_content;
      for (const call of delta.tool_calls ?? []) {
        const acc = tools.get(call.index) ?? { id: '', name: '', args: '' };
        if (call.id) acc.id = call.id;
        if (call.function?.name) acc.name = call.function.name;
        if (call.function?.arguments) acc.args += call.function.arguments;
        tools.set(call.index, acc);
      }
    },
  });
  const decoder = new TextDecoder();
  let offset = 0;
  for (const size of sizes) {
    parser.feed(decoder.decode(data.subarray(offset, offset + size), { stream: true }));
    offset += size;
  }
  parser.feed(decoder.decode());
  for (const acc of tools.values()) JSON.parse(acc.args || '{}');
  return { textBytes: Buffer.byteLength(text), done, usage };
}

let best = Infinity;
let peakKb = 0;
let result;
for (let i = 0; i < runs; i++) {
  globalThis.gc?.();
  const before = status('VmRSS');
  writeFileSync('/proc/self/clear_refs', '5');  // restarts the peak count
  const start = process.hrtime.bigint();
  result = readStream();
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  peakKb = Math.max(peakKb, status('VmHWM') - before);
  best = Math.min(best, seconds);
}
console.log(JSON.stringify({ seconds: best, peak_kb: peakKb, text_bytes: result.textBytes, done: result.done }));
