'use strict';

const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

test('the native module loads through require', () => {
  const nyx = require('../index.js');
  assert.strictEqual(typeof nyx, 'object');
});

// With less and less address space the module's threads are the first thing
// that cannot be had: require then throws, and the host lives on. A preloaded
// AddressSanitizer runtime cannot start at all under an address-space limit,
// so this runs on a module built without it.
const sanitized = /asan/.test(process.env.LD_PRELOAD || '');
test('a module that cannot start its threads fails require instead of aborting the host', {
  skip: sanitized && 'the sanitizer runtime needs more address space than the limits tried',
}, () => {
  const script = `try { require(${JSON.stringify(path.join(__dirname, '..', 'index.js'))}); console.log('loaded'); }
catch (e) { console.log('threw ' + e.message); }`;
  let failed;
  for (let kib = 2_000_000; kib >= 500_000 && !failed; kib -= 100_000) {
    const run = spawnSync('/bin/sh', ['-c', `ulimit -v ${kib} && exec "$0" -e "$1"`, process.execPath, script], {
      encoding: 'utf8',
      timeout: 30000,
    });
    assert.strictEqual(run.signal, null, `${kib} KiB: ${run.stderr}`);
    assert.strictEqual(run.status, 0, `${kib} KiB: ${run.stderr}`);
    if (run.stdout.trim() !== 'loaded') failed = run.stdout.trim();
  }
  assert.match(failed, /^threw Failed to load the native module: /);
});
