'use strict';

// A temporary directory removed when the test ends.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

function tempDir(t, prefix = 'nyx-test-') {
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), prefix)));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

module.exports = { tempDir };
