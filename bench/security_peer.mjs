// The peer of security_bench: the same redaction patterns, in the same order,
// as JavaScript RegExp with the u flag, over the same text, in the same run.
//
//   node security_peer.mjs <text file> <runs>
// prints one line of JSON: {"seconds": best, "bytes": n, "out_bytes": n}

import { readFileSync } from 'node:fs';

const patterns = [
  [String.raw`\b\d{3}-\d{2}-\d{4}\b`, '[REDACTED:SSN]'],
  [String.raw`\b[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}\b`, '[REDACTED:EMAIL]'],
  [String.raw`\b(?:sk|pk)[-_][a-zA-Z0-9]{20,}\b`, '[REDACTED:API_KEY]'],
  [String.raw`\b\d{4}[-\s]?\d{4}[-\s]?\d{4}[-\s]?\d{4}\b`, '[REDACTED:CC]'],
  [String.raw`\bAKIA[0-9A-Z]{16}\b`, '[REDACTED:AWS_KEY]'],
  [String.raw`\bgh[pousr]_[a-zA-Z0-9]{36,}\b`, '[REDACTED:GITHUB_TOKEN]'],
  [String.raw`\beyJ[a-zA-Z0-9_-]+\.eyJ[a-zA-Z0-9_-]+\.[a-zA-Z0-9_-]+\b`, '[REDACTED:JWT]'],
  [String.raw`(?:\+\d{1,3}[-.\s]?)?\(?\d{3}\)?[-.\s]?\d{3}[-.\s]?\d{4}\b`, '[REDACTED:PHONE]'],
].map(([p, r]) => [new RegExp(p, 'gu'), r]);

const [file, runsText] = process.argv.slice(2);
const text = readFileSync(file, 'utf8');
const runs = Number(runsText || 3);

let best = Infinity;
let out = '';
for (let r = 0; r < runs; r++) {
  globalThis.gc?.();
  const start = process.hrtime.bigint();
  out = text;
  for (const [re, marker] of patterns) out = out.replace(re, marker);
  // Flattening the rope is part of producing the text.
  const n = Buffer.byteLength(out);
  best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e9);
  out = n;
}
console.log(JSON.stringify({ seconds: best, bytes: Buffer.byteLength(text), out_bytes: out }));
