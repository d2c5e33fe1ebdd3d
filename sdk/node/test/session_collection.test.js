'use strict';

// Dropping the JavaScript objects releases handles only: runs go on.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { tempDir } = require('../test-support/temp_dir.js');

test('a collected Session leaves its run running; a collected EventStream lets its run complete', (t) => {
  const script = path.join(__dirname, '..', 'test-support', 'collected_objects.js');
  const run = spawnSync(process.execPath, ['--expose-gc', script, tempDir(t)], { encoding: 'utf8', timeout: 60000 });
  assert.strictEqual(run.status, 0, run.stderr);
  const seen = JSON.parse(run.stdout.trim().split('\n').at(-1));
  assert.strictEqual(seen.sessionCollected, true);
  assert.deepStrictEqual(seen.streamAfterSessionCollected.filter((t) => t === 'text_delta').length, 3);
  assert.strictEqual(seen.streamAfterSessionCollected.at(-1), 'agent_end');
  assert.strictEqual(seen.streamCollected, true);
  assert.strictEqual(seen.nextSend, 'after');
});
