'use strict';

const test = require('node:test');
const assert = require('node:assert');

const { probe: probePath } = require('../addon_paths.js');
const probe = require(probePath);

test('a panic in the work rejects with a join error and drops its lease', async () => {
  for (let i = 0; i < 2; i++) {
    // The second call is admitted: the first call's lease went with its task.
    await assert.rejects(probe.panicWithLease('boom "quoted"'), (e) => {
      assert.match(e.message, /^Task join error: task \d+ panicked with message "boom \\"quoted\\""$/);
      assert.strictEqual(e.code, 'GenericFailure');
      return true;
    });
    assert.strictEqual(probe.leaseHeld(), false);
  }
});

test('a failure of the promise body itself rejects with its text', async () => {
  await assert.rejects(probe.bodyPanic(), { message: 'body broke', code: 'GenericFailure' });
});

test('a result that fails to convert rejects the promise; the exception is cleared', async () => {
  await assert.rejects(probe.failingConversion(), (e) => {
    assert.strictEqual(e.code, 'GenericFailure');
    assert.match(e.message, /JSON/);
    return true;
  });
  assert.strictEqual(await probe.noop(), 1);
});

test('each error kind rejects with its own code in the message', async () => {
  const table = [
    'CONFIG_ERROR] Config error: bad key',
    'LLM_ERROR] LLM error: overloaded',
    'TOOL_ERROR] Tool error: bash: exit 1',
    'SESSION_ERROR] Session error: lost',
    "SESSION_CONFIGURATION_ERROR] Invalid session configuration for 'model': empty",
    'SESSION_INITIALIZATION_ERROR] Failed to initialize',
    'ASYNC_SESSION_BUILD_REQUIRED] ',
    "SESSION_CLOSED] Session 's-1' is closed",
    "SESSION_BUSY] Session 's-1' already has an active operation",
    "BUDGET_EXHAUSTED] Budget exhausted on 'tokens': limit 10",
    'SECURITY_ERROR] Security error: denied',
    'CONTEXT_ERROR] Context error: too long',
    'MCP_ERROR] MCP error: gone',
    'QUEUE_ERROR] Queue error: full',
    'IO_ERROR] IO error: No such file or directory (os error 2)',
    'SERIALIZATION_ERROR] Serialization error: expected value at line 1 column 1',
    'INTERNAL_ERROR] top: root cause',
  ];
  assert.strictEqual(table.length, 17);
  const errors = await Promise.all(table.map((_, tag) => probe.codeError(tag).then(() => null, (e) => e)));
  errors.forEach((e, tag) => {
    assert.ok(e instanceof Error, `tag ${tag} rejected`);
    assert.strictEqual(e.code, 'GenericFailure');
    assert.ok(e.message.startsWith('[NYX_CODE_ERROR:' + table[tag]), `tag ${tag}: ${e.message}`);
  });
  assert.match(errors[6].message, / requires asynchronous session construction; use Agent::session_builder\(\.\.\.\)\.build\(\)\.await$/);
});

test('a wrong argument throws at once and makes no promise', async () => {
  const cases = [
    [() => probe.readRecord('text'), 'ObjectExpected', /^Expected an object, found string$/],
    [() => probe.readRecord({}), 'InvalidArg', /^Missing field `name`$/],
    [() => probe.readRecord({ name: null }), 'StringExpected', /^Expected a string, found null on ProbeRecord\.name$/],
    [() => probe.readRecord({ name: 'a', nested: {} }), 'InvalidArg', /^Missing field `limit` on ProbeRecord\.nested$/],
    [() => probe.readRecord({ name: 'a', nested: { limit: 'x' } }), 'NumberExpected',
      /^Expected a number, found string on ProbeNested\.limit on ProbeRecord\.nested$/],
    [() => probe.readRecord({ name: 'a', tags: ['x', 2] }), 'StringExpected',
      /^Expected a string, found number on ProbeRecord\.tags$/],
    [() => probe.codeError('0'), 'NumberExpected', /^Expected a number, found string$/],
    [() => probe.stringOrRecord(5), 'InvalidArg', /^Value is non of these types `String`, `ProbeRecord`, $/],
  ];
  for (const [call, code, message] of cases) {
    let returned;
    assert.throws(() => { returned = call(); }, (e) => {
      assert.strictEqual(e.code, code);
      assert.match(e.message, message);
      return true;
    });
    assert.strictEqual(returned, undefined);
  }
  // Absent optional fields and undefined ones read alike; -1 keeps its low 32 bits.
  assert.strictEqual(await probe.readRecord({ name: 'a', nested: undefined }), 'a');
  assert.strictEqual(await probe.readRecord({ name: 'a', nested: { limit: -1 }, tags: ['x'] }), 'a limit=4294967295 #x');
  assert.strictEqual(probe.stringOrRecord('s'), 'string s');
  assert.strictEqual(probe.stringOrRecord({ name: 'r' }), 'record r');
});

test('the fallback runtime names its workers within the OS limit', () => {
  assert.strictEqual(probe.fallbackThreadName(), 'nyx-code-node-w');
  assert.strictEqual(probe.fallbackThreadName(), 'nyx-code-node-w');
});

test('work whose join handle is dropped runs on to its end', async () => {
  assert.strictEqual(await probe.droppedHandle(), 'completed');
});

test('calls in flight together each settle with their own outcome', async () => {
  // Settled in batches: values and rejections must not mix.
  const n = 3000;
  const outcomes = await Promise.all(Array.from({ length: n }, (_, i) =>
    (i % 3 === 2 ? probe.codeError(13) : probe.readRecord({ name: `r${i}` })).then((v) => v, (e) => e.message)));
  outcomes.forEach((v, i) => {
    if (i % 3 === 2) assert.match(v, /QUEUE_ERROR/);
    else assert.strictEqual(v, `r${i}`);
  });
});
