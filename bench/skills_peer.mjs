// The peer of skills_bench: every SKILL.md under a folder read and split with
// gray-matter, its front matter parsed by js-yaml, as a Node tool loads skills.
//
//   node skills_peer.mjs <dir> <runs>
// prints one line of JSON: {"seconds": best, "loaded": n}

import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import matter from 'gray-matter';
import yaml from 'js-yaml';

const [root, runsText] = process.argv.slice(2);
const runs = Number(runsText || 3);
const engines = { yaml: (s) => yaml.load(s) };

function load(dir, out) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) load(path, out);
    else if (entry.name.endsWith('.md')) {
      // Passing options also keeps gray-matter from serving a memoised result.
      const file = matter(readFileSync(path, 'utf8'), { engines });
      if (typeof file.data.name === 'string') out.set(file.data.name, file);
    }
  }
}

let best = Infinity;
let loaded = 0;
for (let r = 0; r < runs; r++) {
  const start = process.hrtime.bigint();
  const skills = new Map();
  load(root, skills);
  best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e9);
  loaded = skills.size;
}
console.log(JSON.stringify({ seconds: best, loaded }));
