'use strict';

const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');

const { probe: probePath } = require('../addon_paths.js');
const probe = require(probePath);

const RESULT_KEYS = [
  'text', 'toolCallsCount', 'promptTokens', 'completionTokens', 'totalTokens', 'verificationStatus',
  'pendingVerificationCount', 'failedVerificationCount', 'verificationReportCount', 'verificationSummaryJson',
  'verificationSummaryText',
];

test('a run without verification reports resolves as skipped', () => {
  const r = probe.sampleAgentResult(JSON.stringify({
    text: 'done',
    tool_calls_count: 3,
    usage: { prompt_tokens: 10, completion_tokens: 4, total_tokens: 14, cache_read_tokens: 7 },
  }));
  assert.deepStrictEqual(Object.keys(r), RESULT_KEYS);
  assert.deepStrictEqual({ ...r, verificationSummaryJson: undefined }, {
    text: 'done',
    toolCallsCount: 3,
    promptTokens: 10,
    completionTokens: 4,
    totalTokens: 14,
    verificationStatus: 'skipped',
    pendingVerificationCount: 0,
    failedVerificationCount: 0,
    verificationReportCount: 0,
    verificationSummaryJson: undefined,
    verificationSummaryText: 'Verification skipped: no reports.',
  });
  const summary = JSON.parse(r.verificationSummaryJson);
  assert.strictEqual(summary.status, 'skipped');
  assert.deepStrictEqual(Object.keys(summary), Object.keys(summary).sort());
});

test('a failed report sets the status and the counts; the counts wrap at 32 bits', () => {
  const check = (status) => ({ id: 'c', kind: 'test', description: 'd', status, required: true });
  const r = probe.sampleAgentResult(JSON.stringify({
    tool_calls_count: 4294967298,
    verification_reports: [
      { schema: 's', subject: 'api', status: 'failed', checks: [check('failed'), check('needs_review')] },
    ],
  }));
  assert.strictEqual(r.toolCallsCount, 2);
  assert.strictEqual(r.verificationStatus, 'failed');
  assert.strictEqual(r.failedVerificationCount, 1);
  assert.strictEqual(r.pendingVerificationCount, 1);
  assert.strictEqual(r.verificationReportCount, 1);
  assert.match(r.verificationSummaryText, /^Verification failed: 1 failed check across subjects: api\./);
  assert.deepStrictEqual(JSON.parse(r.verificationSummaryJson).failed_subjects, ['api']);
});

const usage = (total) => ({ prompt_tokens: 1, completion_tokens: 2, total_tokens: total });

test('event objects carry the lifted keys of their kind, in the fixed order', () => {
  const cases = [
    [{ type: 'text_delta', text: 'hi' }, ['version', 'type', 'payload', 'payloadJson', 'text'], { text: 'hi' }],
    [
      { type: 'memory_stored', memory_id: 'm', memory_type: 'fact', importance: 0.5, tags: ['a'] },
      ['version', 'type', 'payload', 'payloadJson', 'data'],
      {},
    ],
    [
      { type: 'turn_end', turn: 4294967296, usage: usage(4294967295) },
      ['version', 'type', 'payload', 'payloadJson', 'totalTokens'],
      { totalTokens: 4294967295 },
    ],
    [
      {
        type: 'tool_end', id: 't1', name: 'bash', output: 'out', exit_code: -2,
        error_kind: { type: 'timeout', op: 'bash', duration_ms: 5 },
      },
      ['version', 'type', 'payload', 'payloadJson', 'toolName', 'toolId', 'toolOutput', 'exitCode', 'data',
        'errorKindJson'],
      {
        toolName: 'bash', toolId: 't1', toolOutput: 'out', exitCode: -2,
        errorKindJson: '{"duration_ms":5,"op":"bash","type":"timeout"}',
      },
    ],
    [
      {
        type: 'agent_end', text: 'bye', usage: usage(9),
        verification_summary: {
          status: 'passed', report_count: 1, required_check_count: 1, pending_required_check_count: 0,
          failed_check_count: 0, residual_risk_count: 0,
        },
      },
      ['version', 'type', 'payload', 'payloadJson', 'text', 'totalTokens', 'verificationSummaryJson',
        'verificationSummaryText'],
      { text: 'bye', totalTokens: 9, verificationSummaryText: 'Verification passed: 1 report, 1 required check.' },
    ],
  ];
  for (const [event, keys, lifted] of cases) {
    const e = probe.sampleEvent(JSON.stringify(event));
    // Read from the event's text or made member by member: the same object.
    const [written, members] = probe.sampleEventWays(JSON.stringify(event));
    assertSameShape(written, members, event.type);
    assert.deepStrictEqual(Object.keys(e), keys, event.type);
    assert.strictEqual(e.version, 1);
    assert.strictEqual(e.type, event.type);
    assert.deepStrictEqual(JSON.parse(e.payloadJson), e.payload, event.type);
    if ('data' in e) assert.strictEqual(e.data, e.payloadJson);
    for (const [key, value] of Object.entries(lifted)) assert.strictEqual(e[key], value, `${event.type}.${key}`);
  }
  // A turn too large for 32 bits is left out but stays in the payload.
  const turnEnd = probe.sampleEvent(JSON.stringify({ type: 'turn_end', turn: 4294967296, usage: usage(1) }));
  assert.strictEqual(turnEnd.payload.turn, 4294967296);
  assert.strictEqual(probe.sampleEvent(JSON.stringify({ type: 'turn_start', turn: 4294967295 })).turn, 4294967295);
});

test('JSON values become JavaScript values with their keys in order', () => {
  const v = probe.jsonToJs('{"b":[1,-2,1.5,true,null,"s"],"a":{"__proto__":{"polluted":1}},"big":9007199254740993}');
  assert.deepStrictEqual(Object.keys(v), ['a', 'b', 'big']);
  assert.deepStrictEqual(v.b, [1, -2, 1.5, true, null, 's']);
  // Integers beyond 2^53 come out rounded.
  assert.strictEqual(v.big, 9007199254740992);
  // "__proto__" is an own member, as JSON.parse makes it; the prototype is untouched.
  assert.deepStrictEqual(Object.keys(v.a), ['__proto__']);
  assert.strictEqual(Object.getPrototypeOf(v.a), Object.prototype);
  assert.strictEqual(v.a.polluted, undefined);

  let inner = probe.nestedJsonToJs(127);
  for (let i = 0; i < 127; i++) inner = inner[0];
  assert.strictEqual(inner, 1);
  assert.throws(() => probe.nestedJsonToJs(128), {
    code: 'GenericFailure',
    message: 'JSON value nests too deeply to convert to JavaScript',
  });
});

// The same values with their keys in the same order, all the way down.
function assertSameShape(actual, expected, where = '') {
  assert.deepStrictEqual(actual, expected, where);
  if (actual === null || typeof actual !== 'object') return;
  assert.deepStrictEqual(Object.keys(actual), Object.keys(expected), where);
  assert.strictEqual(Object.getPrototypeOf(actual), Object.getPrototypeOf(expected), where);
  for (const key of Object.keys(actual)) assertSameShape(actual[key], expected[key], `${where}.${key}`);
}

test('values read from their text are the values converted member by member', () => {
  const texts = [
    '{"b":[1,-2,1.5,true,null,"s"],"a":{"__proto__":{"polluted":1}},"big":9007199254740993}',
    '{"neg":-0.0,"tiny":5e-324,"max":1.7976931348623157e308,"x":0.1,' +
      '"u64":18446744073709551615,"i64":-9223372036854775808,"odd":9007199254740995}',
    '{"esc":"q\\"\\\\\\n\\t\\u0000\\u001f/é☃😀","\\u0000k":{"10":2,"2":1,"a":3,"":4}}',
    '[]', '{}', '[[[]],{}]', '"a string"', '7', 'null',
  ];
  for (const text of texts) {
    const [viaText, direct, exact] = probe.jsonBothWays(text);
    assert.ok(exact, text);
    assertSameShape(viaText, direct, text);
  }
  // What the text cannot hold is converted member by member.
  const [nonFinite, , nonFiniteExact] = probe.jsonBothWays('non_finite');
  assert.ok(!nonFiniteExact);
  assert.deepStrictEqual(nonFinite, { a: NaN, b: [1.5, Infinity, -Infinity] });
  const [invalid, invalidDirect, invalidExact] = probe.jsonBothWays('invalid_utf8');
  assert.ok(!invalidExact);
  assertSameShape(invalid, invalidDirect);
  assert.ok(probe.jsonBothWays('nested', 127)[2]);
  let [inner] = probe.jsonBothWays('nested', 127);
  for (let i = 0; i < 127; i++) inner = inner[0];
  assert.strictEqual(inner, 1);
  assert.throws(() => probe.jsonBothWays('nested', 128), {
    code: 'GenericFailure',
    message: 'JSON value nests too deeply to convert to JavaScript',
  });
  // The reader is the engine's own, whatever the global holds later.
  const parse = JSON.parse;
  JSON.parse = () => {
    throw new Error('replaced');
  };
  try {
    assert.deepStrictEqual(probe.jsonBothWays('{"a":[1]}')[0], { a: [1] });
    assert.deepStrictEqual(probe.sampleEvent(JSON.stringify({ type: 'text_delta', text: 'hi' })).payload, {
      text: 'hi',
    });
  } finally {
    JSON.parse = parse;
  }
});

// A host may have replaced the global reader before it loaded the module: the
// events are still the module's own objects, and the module still loads.
test('a reader replaced before the module loads does not shape the events', () => {
  const replacements = [
    'JSON.parse = () => ({ patched: true });',
    'JSON.parse = new Proxy(JSON.parse, { apply: () => ({ patched: true }) });',
    'globalThis.JSON = undefined;',
  ];
  const event = {
    type: 'tool_end', id: 't1', name: 'bash', output: 'out', exit_code: -2,
    error_kind: { type: 'timeout', op: 'bash', duration_ms: 5 },
  };
  const expected = probe.sampleEvent(JSON.stringify(event));
  // Found here, where nothing replaced it: the text path is the one taken.
  assert.strictEqual(probe.engineJsonReaderFound(), true);
  for (const replace of replacements) {
    const source = `const write = JSON.stringify; ${replace}
      const probe = require(process.env.NYX_PROBE);
      const e = probe.sampleEvent(${JSON.stringify(JSON.stringify(event))});
      process.stdout.write(write({ found: probe.engineJsonReaderFound(), payload: e.payload }));`;
    const run = spawnSync(process.execPath, ['-e', source], {
      encoding: 'utf8',
      env: { ...process.env, NYX_PROBE: probePath },
      timeout: 60_000,
    });
    assert.strictEqual(run.status, 0, `${replace}\n${run.stderr}`);
    assert.deepStrictEqual(JSON.parse(run.stdout), { found: false, payload: expected.payload }, replace);
  }
});

test('object keys keep every character, nested and converted again', () => {
  // A key holding NUL is not cut there; inner objects, built while their
  // parent gathers its members, keep only their own.
  const cases = [
    [{ 'a\u0000b': 1, a: 2, '\u0000': 3 }, ['\u0000', 'a', 'a\u0000b']],
    [{ b: { b: { b: 1, a: [{ a: 2 }, {}] } }, a: 'v' }, ['a', 'b']],
    [{ ['x'.repeat(300)]: { é: '☃' }, y: null }, ['x'.repeat(300), 'y']],
  ];
  for (const [value, keys] of cases) {
    for (let round = 0; round < 2; round++) {
      const v = probe.jsonToJs(JSON.stringify(value));
      assert.deepStrictEqual(v, value);
      assert.deepStrictEqual(Object.keys(v), keys);
    }
  }
});

const image = { type: 'image', source: { type: 'base64', media_type: 'image/png', data: 'AA==' } };

test('core blocks are written with only their own keys', () => {
  const m = probe.writeMessage(JSON.stringify({
    role: 'assistant',
    reasoning_content: 'hidden',
    content: [
      { type: 'text', text: 'hello' },
      image,
      { type: 'tool_use', id: 'u1', name: 'read', input: { path: 'a', n: [1] } },
      {
        type: 'tool_result', tool_use_id: 'u1', is_error: true,
        content: [{ type: 'text', text: 'one' }, image, { type: 'text', text: 'two' }],
      },
      { type: 'tool_result', tool_use_id: 'u2', content: 'plain', is_error: null },
      { type: 'thinking', thinking: 'secret', signature: 'sig' },
    ],
  }));
  assert.deepStrictEqual(Object.keys(m), ['role', 'content']);
  const keys = m.content.map((b) => Object.keys(b));
  assert.deepStrictEqual(keys, [
    ['type', 'text'],
    ['type'],
    ['type', 'id', 'name', 'input'],
    ['type', 'toolUseId', 'resultContent', 'isError'],
    ['type', 'toolUseId', 'resultContent'],
    ['type'],
  ]);
  assert.deepStrictEqual(m.content, [
    { type: 'text', text: 'hello' },
    { type: 'image' },
    { type: 'tool_use', id: 'u1', name: 'read', input: { n: [1], path: 'a' } },
    { type: 'tool_result', toolUseId: 'u1', resultContent: 'one\ntwo', isError: true },
    { type: 'tool_result', toolUseId: 'u2', resultContent: 'plain' },
    { type: 'thinking' },
  ]);
});

test('history blocks arrive in the core by their type', () => {
  const core = JSON.parse(probe.readMessage({
    role: 'system',
    content: [
      { type: 'tool_use' },
      { type: 'image' },
      { type: 'Text', text: 'kept' },
      { type: 'tool_result' },
      { type: 'tool_result', toolUseId: 'u1', resultContent: 'r', isError: false, text: 'ignored' },
      { type: 'tool_use', id: 'u1', name: 'read', input: null, text: 'ignored' },
    ],
  }));
  assert.deepStrictEqual(core, {
    role: 'system',
    content: [
      { type: 'tool_use', id: '', name: '', input: null },
      { type: 'text', text: '' },
      { type: 'text', text: 'kept' },
      { type: 'tool_result', tool_use_id: '', content: '', is_error: null },
      { type: 'tool_result', tool_use_id: 'u1', content: 'r', is_error: false },
      { type: 'tool_use', id: 'u1', name: 'read', input: null },
    ],
  });
});

test('a message read and written again comes back the same', () => {
  const message = {
    role: 'user',
    content: [
      { type: 'text', text: 'hi' },
      { type: 'tool_use', id: 'u1', name: 'bash', input: { cmd: 'ls', args: [1, 'x', null] } },
      { type: 'tool_result', toolUseId: 'u1', resultContent: 'ok', isError: false },
    ],
  };
  assert.deepStrictEqual(probe.roundTripMessage(message), message);
  const history = JSON.parse(probe.readHistory([message, { role: 'assistant', content: [] }]));
  assert.deepStrictEqual(history.map((m) => m.role), ['user', 'assistant']);
});

test('message readers name the failing field', () => {
  const cases = [
    [{ content: [] }, 'Missing field `role`'],
    [{ role: 'user' }, 'Missing field `content`'],
    [{ role: 1, content: [] }, 'Expected a string, found number on MessageObject.role'],
    [{ role: 'user', content: 'x' }, 'Expected an array, found string on MessageObject.content'],
    [{ role: 'user', content: [{}] }, 'Missing field `type` on MessageObject.content'],
    [
      { role: 'user', content: [{ type: 'tool_result', toolUseId: 5 }] },
      'Expected a string, found number on ContentBlockObject.toolUseId on MessageObject.content',
    ],
    [
      { role: 'user', content: [{ type: 'text', isError: 'no' }] },
      'Expected a boolean, found string on ContentBlockObject.isError on MessageObject.content',
    ],
    [
      { role: 'user', content: [{ type: 'tool_use', input: () => 1 }] },
      'Value of type function has no JSON form on ContentBlockObject.input on MessageObject.content',
    ],
    [null, 'Expected an object, found null'],
  ];
  for (const [value, message] of cases) {
    assert.throws(() => probe.readMessage(value), { message }, message);
  }
  assert.throws(() => probe.readHistory({}), { message: 'Expected an array, found object' });
  assert.throws(() => probe.readHistory([{ role: 'user', content: [] }, {}]), { message: 'Missing field `role`' });

  // One history shares one conversion budget: an input the host repeats
  // cheaply is counted each time (three of these pass one by one).
  const big = new Array(400_000).fill(0);
  const block = { type: 'tool_use', id: 't', name: 'n', input: big };
  assert.strictEqual(JSON.parse(probe.readHistory([{ role: 'assistant', content: [block] }])).length, 1);
  const repeated = [{ role: 'assistant', content: [block, block] }, { role: 'assistant', content: [block] }];
  assert.throws(() => probe.readHistory(repeated), /too large to convert/);
});

const command = { id: 'node:test', kind: 'test', description: 'Run tests', command: 'npm test' };

test('verification commands are read key by key', () => {
  assert.deepStrictEqual(JSON.parse(probe.readVerificationCommand(command)), command);
  assert.deepStrictEqual(
    JSON.parse(probe.readVerificationCommand({ ...command, required: false, timeoutMs: -1 })),
    { ...command, required: false, timeoutMs: 4294967295 },
  );
  const cases = [
    [{ ...command, command: undefined }, 'Missing field `command`'],
    [{ kind: 'test' }, 'Missing field `id`'],
    [{ ...command, id: null }, 'Expected a string, found null on VerificationCommand.id'],
    [{ ...command, required: null }, 'Expected a boolean, found null on VerificationCommand.required'],
    [{ ...command, timeoutMs: '5' }, 'Expected a number, found string on VerificationCommand.timeoutMs'],
  ];
  for (const [value, message] of cases) {
    assert.throws(() => probe.readVerificationCommand(value), { message }, message);
  }
  assert.throws(() => probe.readVerificationCommands([command, { ...command, kind: 3 }]), {
    message: 'Expected a string, found number on VerificationCommand.kind',
  });
});
