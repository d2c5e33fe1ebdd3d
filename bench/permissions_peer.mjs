// The peer of permissions_bench: picomatch's regular expressions, compiled
// once, tested in order against each path until one matches, as a deny list
// is searched. (Its matcher functions do the same test with more work around
// it; the bare expressions are the strongest form of the peer.)
//
//   node permissions_peer.mjs <patterns.json> <paths.json> <runs>
// prints one line of JSON: {"seconds": best, "matched": n}

import { readFileSync } from 'node:fs';
import picomatch from 'picomatch';

const [patternFile, pathFile, runsText] = process.argv.slice(2);
const patterns = JSON.parse(readFileSync(patternFile, 'utf8'));
const paths = JSON.parse(readFileSync(pathFile, 'utf8'));
const runs = Number(runsText || 3);
const matchers = patterns.map((p) => {
  const re = picomatch.makeRe(p, { dot: true });
  return (path) => re.test(path);
});

let best = Infinity;
let matched = 0;
for (let r = 0; r < runs; r++) {
  matched = 0;
  const start = process.hrtime.bigint();
  for (const path of paths) {
    for (const isMatch of matchers) {
      if (isMatch(path)) {
        matched++;
        break;
      }
    }
  }
  best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e9);
}
console.log(JSON.stringify({ seconds: best, matched }));
