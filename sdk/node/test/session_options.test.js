'use strict';

const test = require('node:test');
const assert = require('node:assert');

const { probe: probePath } = require('../addon_paths.js');
const probe = require(probePath);

// The error a call throws, as message and code.
function thrown(f) {
  try {
    f();
  } catch (e) {
    return { message: e.message, code: e.code };
  }
  assert.fail('no error');
}

test('absent options and an empty object give the core defaults; null fails', () => {
  const absent = probe.convertSessionOptions(undefined);
  assert.deepStrictEqual(probe.convertSessionOptions({}), absent);
  assert.strictEqual(absent.planningMode, 'Auto');
  assert.strictEqual(absent.queue, null);
  assert.strictEqual(absent.maxToolRounds, null);

  const e = thrown(() => probe.convertSessionOptions(null));
  assert.strictEqual(e.code, 'ObjectExpected');
  assert.match(e.message, /null/);
});

test('a field read as undefined is absent, null is converted and fails', () => {
  assert.strictEqual(probe.convertSessionOptions({ model: undefined }).model, null);
  const e = thrown(() => probe.convertSessionOptions({ model: null }));
  assert.match(e.message, / on SessionOptions\.model$/);
  assert.strictEqual(e.code, 'StringExpected');
  assert.doesNotMatch(e.message, /NYX_CODE_ERROR/);
});

test('integers are read as unsigned 32-bit values', () => {
  for (const [given, read] of [
    [2.9, 2],
    [-1, 4294967295],
    [4294967296 + 5, 5],
    [NaN, 0],
  ]) {
    assert.strictEqual(probe.convertSessionOptions({ maxToolRounds: given }).maxToolRounds, read, String(given));
  }
});

test('the first wrong field in the reading order is reported', () => {
  const cases = [
    [{ permissionPolicy: 1, queueConfig: 1 }, / on SessionOptions\.queueConfig$/],
    [{ temperature: 'hot', maxContextTokens: 'many' }, / on SessionOptions\.maxContextTokens$/],
    [{ maxExecutionTimeMs: 'x', confirmationPolicy: 'x', model: 3 }, / on SessionOptions\.model$/],
    [{ maxToolRounds: '5' }, / on SessionOptions\.maxToolRounds$/],
  ];
  for (const [options, suffix] of cases) {
    assert.match(thrown(() => probe.convertSessionOptions(options)).message, suffix);
  }
  // Reading ends before any conversion: a bad planningMode later in the
  // conversion does not hide a reading error further down the list.
  assert.match(
    thrown(() => probe.convertSessionOptions({ planningMode: 'never', autoSave: 'yes' })).message,
    / on SessionOptions\.autoSave$/,
  );
});

test('nested objects add their suffixes, innermost first', () => {
  const cases = [
    [{ queueConfig: { queryConcurrency: 'four' } }, / on SessionQueueConfig\.queryConcurrency on SessionOptions\.queueConfig$/],
    [{ queueConfig: { laneHandlers: { query: {} } } }, /^Missing field `mode` on SessionQueueConfig\.laneHandlers on SessionOptions\.queueConfig$/],
    [
      { queueConfig: { laneHandlers: { query: { mode: 1 } } } },
      / on LaneHandlerConfig\.mode on SessionQueueConfig\.laneHandlers on SessionOptions\.queueConfig$/,
    ],
    [{ permissionPolicy: { deny: ['a', 2] } }, / on PermissionPolicy\.deny on SessionOptions\.permissionPolicy$/],
    [{ confirmationPolicy: { yoloLanes: 'query' } }, / on ConfirmationPolicy\.yoloLanes on SessionOptions\.confirmationPolicy$/],
    [{ artifactStoreLimits: { maxBytes: '1' } }, / on ArtifactStoreLimits\.maxBytes on SessionOptions\.artifactStoreLimits$/],
    [{ autoDelegation: { maxTasks: true } }, / on AutoDelegationOptions\.maxTasks on SessionOptions\.autoDelegation$/],
    [{ retentionLimits: { maxTraceEvents: null } }, / on RetentionLimitsObject\.maxTraceEvents on SessionOptions\.retentionLimits$/],
    [{ inlineSkills: [{ name: 'a', kind: 'tool' }] }, /^Missing field `content` on SessionOptions\.inlineSkills$/],
    [{ workerAgents: [{ name: 'a', description: 'b', maxSteps: '3' }] }, / on WorkerAgentSpec\.maxSteps on SessionOptions\.workerAgents$/],
  ];
  for (const [options, message] of cases) {
    assert.match(thrown(() => probe.convertSessionOptions(options)).message, message);
  }
});

test('only the camelCase names are read', () => {
  const o = probe.convertSessionOptions({ max_tool_rounds: 'ignored', session_id: 3, somethingElse: {} });
  assert.strictEqual(o.maxToolRounds, null);
  assert.strictEqual(o.sessionId, null);
});

test('conversion failures are plain errors with their texts', () => {
  const cases = [
    [{ planningMode: ' Maybe ' }, "Invalid planningMode ' Maybe '. Must be: auto, enabled, or disabled"],
    [{ maxContextTokens: 0 }, 'maxContextTokens must be a positive integer'],
    [{ maxContextTokens: Infinity }, 'maxContextTokens must be a non-negative integer'],
    [{ queueConfig: { laneHandlers: { prompt: { mode: 'internal' } } } }, "Invalid lane 'prompt'. Must be: control, query, execute, or generate"],
    [{ trajectoryPath: '/tmp/t.jsonl', trajectoryMode: 'Sideways' }, "trajectoryMode must be 'on' or 'off', got Sideways"],
    [{ confirmationPolicy: { timeoutAction: 'approve' } }, "Invalid confirmation timeoutAction 'approve'. Must be: reject or auto_approve"],
  ];
  for (const [options, message] of cases) {
    assert.deepStrictEqual(thrown(() => probe.convertSessionOptions(options)), { message, code: 'GenericFailure' });
  }
});

test('queue, policies, retention and log-probabilities reach the core', () => {
  const handlers = Object.create({ execute: { mode: 'hybrid', timeoutMs: 5 } });
  handlers.Query = { mode: 'EXTERNAL' };
  handlers.generate = undefined;
  const o = probe.convertSessionOptions({
    queueConfig: { enableAllFeatures: true, enableDlq: true, queryConcurrency: 8, laneHandlers: handlers },
    permissionPolicy: { deny: ['Bash(rm:*)'], defaultDecision: 'Deny', enabled: false },
    confirmationPolicy: { enabled: true, timeoutAction: ' AUTO-approve ', yoloLanes: ['query', 'Query'] },
    retentionLimits: { unbounded: true, maxRunsRetained: 10 },
    llmLogprobs: false,
    llmTopLogprobs: 5,
    toolTimeoutMs: 1e300,
    maxExecutionTimeMs: -5,
  });
  assert.deepStrictEqual(o.queue, {
    control: 2,
    query: 8,
    execute: 2,
    generate: 1,
    enableDlq: true,
    dlqMaxSize: null,
    enableMetrics: true,
    enableAlerts: true,
    defaultTimeoutMs: 60000,
    // Inherited keys count; undefined values are skipped.
    laneHandlers: { Query: { mode: 'External', timeoutMs: 60000 }, Execute: { mode: 'Hybrid', timeoutMs: 5 } },
  });
  assert.deepStrictEqual(o.permission, { deny: ['Bash(rm:*)'], defaultDecision: 'deny', enabled: false });
  assert.deepStrictEqual(o.confirmation, {
    enabled: true,
    defaultTimeoutMs: 30000,
    timeoutAction: 'auto_approved',
    yoloLanes: ['Query'],
  });
  assert.deepStrictEqual(o.retention, { runs: 10, events: null, bytes: null, traceEvents: null, tasks: null });
  assert.strictEqual(o.llmLogprobs, true);
  assert.strictEqual(o.llmTopLogprobs, 5);
  assert.strictEqual(o.toolTimeoutMs, '18446744073709551615');
  assert.strictEqual(o.maxExecutionTimeMs, '0');
});

test('inline skills replace the built-in registry', () => {
  const o = probe.convertSessionOptions({
    builtinSkills: true,
    inlineSkills: [
      { name: ' b ', kind: 'persona', content: 'x' },
      { name: 'a', kind: 'tool', content: 'y' },
    ],
  });
  assert.deepStrictEqual(o.skills, ['a', 'b']);
});

test('worker agent specs', async (t) => {
  await t.test('a full spec round-trips through the core', () => {
    const out = probe.convertWorkerAgentSpec({
      name: 'scout',
      description: 'finds',
      kind: '  EXPLORE ',
      model: 'openrouter/meta/llama',
      prompt: 'look around',
      maxSteps: 7,
      confirmationInheritance: 'auto_approve',
    });
    assert.strictEqual(out.kind, 'explore');
    assert.strictEqual(out.provider, 'openrouter');
    assert.deepStrictEqual(out.definition, {
      name: 'scout',
      description: 'finds',
      native: false,
      hidden: false,
      model: 'openrouter/meta/llama',
      prompt: 'look around',
      maxSteps: 7,
      confirmationInheritance: 'auto_approve',
    });
    assert.deepStrictEqual(Object.keys(out.definition), [
      'name',
      'description',
      'native',
      'hidden',
      'model',
      'prompt',
      'maxSteps',
      'confirmationInheritance',
    ]);
  });

  await t.test('a custom spec without options leaves the optional properties out', () => {
    const out = probe.convertWorkerAgentSpec({ name: 'w', description: 'd', model: 'gpt-4o' });
    assert.strictEqual(out.kind, 'custom');
    assert.strictEqual(out.provider, null);
    assert.strictEqual(out.definition.model, 'gpt-4o');
    // The kind's default step limit fills an absent one.
    assert.strictEqual(typeof out.definition.maxSteps, 'number');
    assert.ok(!('prompt' in out.definition));
    assert.ok(!('confirmationInheritance' in out.definition));
  });

  await t.test('read and conversion failures', () => {
    const cases = [
      [{ description: 'd' }, { message: 'Missing field `name`', code: 'InvalidArg' }],
      [{ name: 'n' }, { message: 'Missing field `description`', code: 'InvalidArg' }],
      [{ name: ' ', description: 'd' }, { message: 'worker agent name is required', code: 'GenericFailure' }],
      [{ name: 'n', description: 'd', kind: ' Wizard ' }, { message: "unknown worker agent kind 'wizard'", code: 'GenericFailure' }],
      [
        { name: 'n', description: 'd', confirmationInheritance: 'Auto_approve' },
        {
          message: "invalid confirmation_inheritance: 'Auto_approve' (expected: auto_approve, deny_on_ask, inherit_parent)",
          code: 'GenericFailure',
        },
      ],
    ];
    for (const [spec, error] of cases) assert.deepStrictEqual(thrown(() => probe.convertWorkerAgentSpec(spec)), error);
    const e = thrown(() => probe.convertWorkerAgentSpec({ name: 'n', description: 'd', hidden: null }));
    assert.match(e.message, / on WorkerAgentSpec\.hidden$/);
  });
});

test('governance objects', () => {
  assert.deepStrictEqual(probe.readExternalTaskResult({ success: false, error: 'broke' }), {
    success: false,
    result: null,
    error: 'broke',
  });
  assert.deepStrictEqual(probe.readExternalTaskResult({ success: true, result: { n: [1, 'two'] } }).result, {
    n: [1, 'two'],
  });
  assert.deepStrictEqual(thrown(() => probe.readExternalTaskResult({ result: 1 })), {
    message: 'Missing field `success`',
    code: 'InvalidArg',
  });
  assert.match(thrown(() => probe.readExternalTaskResult({ success: true, error: 5 })).message, / on ExternalTaskResult\.error$/);

  const { queueStats, pendingConfirmation } = probe.governanceObjects();
  assert.deepStrictEqual(queueStats, { totalPending: 3, totalActive: 1, externalPending: 2 });
  assert.deepStrictEqual(Object.keys(pendingConfirmation), ['toolId', 'toolName', 'args', 'remainingMs']);
  assert.deepStrictEqual(pendingConfirmation.args, { command: 'ls', n: 4 });
  assert.strictEqual(pendingConfirmation.remainingMs, 1500);
});
