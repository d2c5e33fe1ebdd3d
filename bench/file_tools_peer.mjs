// The peer side of file_tools_bench: the edit a script would make with
// fs.readFile, String.replace and fs.writeFile. Called with the file, the two
// texts it swaps in turn and the number of runs; prints the best time in
// milliseconds.
import { readFile, writeFile } from "node:fs/promises";

const [file, a, b, runs] = [process.argv[2], process.argv[3], process.argv[4], Number(process.argv[5])];
let best = Infinity;
for (let i = 0; i < runs; ++i) {
  const [from, to] = i % 2 === 0 ? [a, b] : [b, a];
  const t0 = process.hrtime.bigint();
  const text = await readFile(file, "utf8");
  if (!text.includes(from)) throw new Error(`missing ${from}`);
  await writeFile(file, text.replace(from, to));
  best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e6);
}
console.log(best.toFixed(3));
