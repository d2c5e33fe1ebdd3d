// The peer side of program_bench: the npm package quickjs-emscripten runs the
// same program texts (prelude, script and entry wrapper, as files in the
// directory given) with the same host function, engine start to result.
// Prints one JSON object with p50/p99 timings in milliseconds.
import { readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { getQuickJS } from "quickjs-emscripten";

const dir = process.argv[2];
const iterations = Number(process.argv[3] ?? 200);
const QuickJS = await getQuickJS();

// One run: a fresh runtime and context with the same limits, __nyxHostTool
// answering "read" from the directory's files, the program evaluated and its
// promise of JSON text awaited.
async function runOnce(program) {
  const rt = QuickJS.newRuntime();
  rt.setMemoryLimit(64 * 1024 * 1024);
  rt.setMaxStackSize(512 * 1024);
  const vm = rt.newContext();
  const host = vm.newFunction("__nyxHostTool", (nameHandle, argsHandle) => {
    const name = vm.getString(nameHandle);
    const args = JSON.parse(vm.getString(argsHandle));
    const deferred = vm.newPromise();
    readFile(join(dir, args.file_path), "utf8").then((output) => {
      const answer = vm.newString(JSON.stringify({ exitCode: 0, metadata: null, name, output }));
      deferred.resolve(answer);
      answer.dispose();
    });
    deferred.settled.then(() => rt.executePendingJobs());
    return deferred.handle;
  });
  vm.setProp(vm.global, "__nyxHostTool", host);
  host.dispose();
  const promise = vm.unwrapResult(vm.evalCode(program));
  const settled = vm.resolvePromise(promise);
  promise.dispose();
  rt.executePendingJobs();
  const value = vm.unwrapResult(await settled);
  const text = vm.getString(value);
  value.dispose();
  vm.dispose();
  rt.dispose();
  return JSON.parse(text);
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
}

async function measure(program, runs) {
  for (let i = 0; i < 10; i++) await runOnce(program);
  const times = [];
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    await runOnce(program);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  times.sort((a, b) => a - b);
  return { p50: percentile(times, 50), p99: percentile(times, 99) };
}

const trivial = await measure(readFileSync(join(dir, "trivial.js"), "utf8"), iterations);
const reads = await measure(readFileSync(join(dir, "reads20.js"), "utf8"), Math.max(20, iterations / 4));
console.log(JSON.stringify({ trivial, reads }));
