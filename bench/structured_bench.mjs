// The peer side of structured_bench: the same work on the same data with ajv
// (draft 2020-12) and V8's JSON.parse. Called by build/bench/bench/structured_bench
// with the directory holding schema.json, candidates.json, stream_schema.json and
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
// is kept between candidates (ajv caches by schema object, so each round gets
// its own copy and removes it again).
const schemaText = read("schema.json");
const candidates = JSON.parse(read("candidates.json"));
const ajv = newAjv();
let valid = 0;
let t0 = process.hrtime.bigint();
for (const candidate of candidates) {
  const schema = JSON.parse(schemaText);
  const validate = ajv.compile(schema);
  if (validate(candidate)) valid++;
  ajv.removeSchema(schema);
}
const validateMs = Number(process.hrtime.bigint() - t0) / 1e6;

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

console.log(JSON.stringify({ validateMs, valid, streamMs, streamValid, parsed }));
