// The peer side of structured_bench: the same work on the same data with ajv
// (draft 2020-12) and V8's JSON.parse. Called by structured_bench with the
// directory holding schema.json, candidates.json, stream_schema.json and
// stream.json; prints one JSON object with the timings in milliseconds.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import Ajv2020 from "ajv/dist/2020.js";

const dir = process.argv[2];
const read = (name) => readFileSync(join(dir, name), "utf8");

function newAjv() {
  return new Ajv2020({ allErrors: true, strict: false, validateFormats: false });
}

// Compile and validate per candidate, as the runtime does: no compiled schema
// is kept between candidates. One ajv instance caches compiled schemas, so
// each candidate gets a fresh instance.
const schemaText = read("schema.json");
const candidates = JSON.parse(read("candidates.json"));
let valid = 0;
let t0 = process.hrtime.bigint();
for (const candidate of candidates) {
  const validate = newAjv().compile(JSON.parse(schemaText));
  if (validate(candidate)) valid++;
}
const validateMs = Number(process.hrtime.bigint() - t0) / 1e6;

// The same candidates against one compiled schema: validation alone.
t0 = process.hrtime.bigint();
const compiled = newAjv().compile(JSON.parse(schemaText));
let validOnce = 0;
for (const candidate of candidates) {
  if (compiled(candidate)) validOnce++;
}
const validateOnceMs = Number(process.hrtime.bigint() - t0) / 1e6;

// Previews of a streamed object: one attempt per 8 bytes, each re-reading the
// text received so far (JSON.parse of the prefix), then validating the whole.
const streamSchema = JSON.parse(read("stream_schema.json"));
const text = read("stream.json");
let parsed = 0;
t0 = process.hrtime.bigint();
for (let n = 8; n <= text.length; n += 8) {
  try {
    JSON.parse(text.slice(0, n));
    parsed++;
  } catch {}
}
const streamValid = newAjv().compile(streamSchema)(JSON.parse(text));
const streamMs = Number(process.hrtime.bigint() - t0) / 1e6;

console.log(JSON.stringify({ validateMs, valid, validateOnceMs, validOnce, streamMs, streamValid, parsed }));
