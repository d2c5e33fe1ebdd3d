// The peer side of exec_bench: Node's child_process.spawn running the same
// commands the same way ("bash -c" in a directory, stdin ignored, both pipes
// read as data comes, bytes counted). Called with the directory, the number of
// `true` runs and the printer command; prints one JSON object with the
// timings in milliseconds.
import { spawn } from "node:child_process";

const [dir, runs, printer] = [process.argv[2], Number(process.argv[3]), process.argv[4]];

function run(command) {
  return new Promise((resolve, reject) => {
    const child = spawn("bash", ["-c", command], { cwd: dir, stdio: ["ignore", "pipe", "pipe"] });
    let bytes = 0;
    child.stdout.on("data", (chunk) => (bytes += chunk.length));
    child.stderr.on("data", (chunk) => (bytes += chunk.length));
    child.on("error", reject);
    child.on("close", (code) => resolve({ code, bytes }));
  });
}

let t0 = process.hrtime.bigint();
for (let i = 0; i < runs; i++) await run("true");
const trueMs = Number(process.hrtime.bigint() - t0) / 1e6;

t0 = process.hrtime.bigint();
const big = await run(printer);
const printerMs = Number(process.hrtime.bigint() - t0) / 1e6;

console.log(JSON.stringify({ trueMs, printerMs, printerBytes: big.bytes }));
