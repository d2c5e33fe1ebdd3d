'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { addon } = require('../addon_paths.js');
const { tempDir } = require('../test-support/temp_dir.js');

const INDEX = path.join(__dirname, '..', 'index.js');

test('every name of the native module is exported to require and to import', async () => {
  const native = Object.keys(require(addon)).sort();
  const required = require('../index.js');
  assert.deepStrictEqual(Object.keys(required).sort(), native);
  const imported = await import(INDEX);
  assert.deepStrictEqual(Object.keys(imported).filter((k) => k !== 'default').sort(), native);
  for (const name of native) assert.strictEqual(imported[name], required[name], name);
  assert.strictEqual(typeof imported.Agent.create, 'function');
});

test('a module that is not built yet says how to build it', async (t) => {
  // The module's own files in a tree without a build.
  const root = tempDir(t);
  const sdk = path.join(root, 'sdk', 'node');
  fs.mkdirSync(sdk, { recursive: true });
  for (const file of ['index.js', 'addon_paths.js']) fs.copyFileSync(path.join(__dirname, '..', file), path.join(sdk, file));
  const missing = path.join(root, 'elsewhere', 'nyx_vure.node');
  const cases = [
    { env: {}, expect: [/native module is not built/, /bash scripts\/build-addon/, new RegExp(root)] },
    { env: { NYX_VURE_ADDON: missing }, expect: [/native module is not built/, /NYX_VURE_ADDON/, /elsewhere/] },
  ];
  for (const { env, expect } of cases) {
    const childEnv = { ...process.env, ...env };
    if (!env.NYX_VURE_ADDON) delete childEnv.NYX_VURE_ADDON;
    const run = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(path.join(sdk, 'index.js'))})`], {
      env: childEnv,
      encoding: 'utf8',
      timeout: 30000,
    });
    assert.notStrictEqual(run.status, 0);
    for (const pattern of expect) assert.match(run.stderr, pattern);
  }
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
