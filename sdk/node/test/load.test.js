'use strict';

const test = require('node:test');
const assert = require('node:assert');

test('the native module loads through require', () => {
  const nyx = require('../index.js');
  assert.strictEqual(typeof nyx, 'object');
});
