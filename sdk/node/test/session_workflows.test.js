'use strict';

// Workflows on a live session: a pipeline of host-written stages and steps
// side by side (under a token budget, or resumable from the session store),
// each step a delegated child run answered by the scripted server.
const test = require('node:test');
const assert = require('node:assert');
const { MemorySessionStore } = require('../index.js');
const { lastUserText } = require('../test-support/chat_server.js');
const { fixture, rejection } = require('../test-support/session_fixture.js');

const step = (taskId, prompt) => ({ taskId, agent: 'general', description: `step ${taskId}`, prompt });

// Answers every child run with "did: {prompt}", except the prompts in `fail`,
// which get no answer (a client error, so the child fails). Counts the
// model calls per prompt.
function answerByPrompt(server, fail = new Set()) {
  const calls = new Map();
  server.respond = (request) => {
    const prompt = lastUserText(request);
    calls.set(prompt, (calls.get(prompt) ?? 0) + 1);
    if ([...fail].some((f) => prompt.includes(f))) return undefined;
    return { text: `did: ${prompt}` };
  };
  return calls;
}

test('a pipeline keeps item order, passes each outcome to the next stage and gives null where no step ran', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  answerByPrompt(server);
  const session = agent.session(workspace);
  const seen = [];
  const first = ({ item, previous }) => {
    assert.strictEqual(previous, null);
    return item === 'skip' ? null : { task_id: `${item}-1`, agent: 'general', prompt: `first ${item}` };
  };
  const second = ({ item, previous }) => {
    seen.push(previous);
    // A mistyped camelCase name falls back to the snake_case one.
    return { taskId: 7, task_id: `${item}-2`, agent: 'general', prompt: `second ${item}`, maxSteps: 'x', max_steps: 7 };
  };
  const third = () => undefined;

  const entries = await session.pipeline(['x', 'skip', 'y'], [first, second, third]);

  assert.strictEqual(entries.length, 3);
  assert.strictEqual(entries[1], null);
  for (const [entry, item] of [[entries[0], 'x'], [entries[2], 'y']]) {
    assert.deepStrictEqual(Object.keys(entry), ['taskId', 'sessionId', 'agent', 'output', 'success', 'sourceAnchors']);
    assert.strictEqual(entry.taskId, `${item}-2`);
    assert.strictEqual(entry.output, `did: second ${item}`);
    assert.strictEqual(entry.success, true);
    assert.deepStrictEqual(entry.sourceAnchors, []);
  }
  // The stage sees the previous outcome in its stored, snake_case form.
  const previous = seen.find((p) => p.task_id === 'x-1');
  assert.deepStrictEqual(Object.keys(previous).sort(), ['agent', 'output', 'session_id', 'success', 'task_id']);
  assert.strictEqual(previous.output, 'did: first x');
  assert.strictEqual(seen.length, 2);
});

test('a pipeline ends a chain at a failed step and at every stage failure, without rejecting', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const calls = answerByPrompt(server, new Set(['broken']));
  const session = agent.session(workspace);
  const go = (prompt) => ({ item }) => ({ task_id: String(item), agent: 'general', prompt: `${prompt} ${item}` });

  const failed = await session.pipeline(['a'], [go('broken'), go('never')]);
  assert.strictEqual(failed[0].success, false);
  assert.strictEqual(calls.get('never a'), undefined);

  const throwingGetter = () => ({
    get task_id() {
      throw new Error('no');
    },
    agent: 'general',
    prompt: 'p',
  });
  const failures = [
    ['throws', () => { throw new Error('stage failed'); }],
    ['returns a promise', async () => ({ task_id: 't', agent: 'general', prompt: 'p' })],
    ['is not a function', 5],
    ['has a throwing getter', throwingGetter],
    ['lacks a prompt', () => ({ task_id: 't', agent: 'general' })],
    ['returns a string', () => 'task'],
  ];
  for (const [name, stage] of failures) {
    assert.deepStrictEqual(await session.pipeline([1, 2], [stage, go('after')]), [null, null], name);
  }
  // No answer within the time-out: the late answer is dropped.
  assert.deepStrictEqual(await session.pipeline([1], [go('late')], 0), [null]);
  assert.deepStrictEqual(await session.pipeline([], [go('none')]), []);
  assert.deepStrictEqual(await session.pipeline([1], []), [null]);
  assert.strictEqual([...calls.keys()].filter((k) => !k.startsWith('broken')).length, 0);
  // The session itself still runs prompts.
  server.respond = null;
  server.script({ text: 'still here' });
  assert.strictEqual((await session.send('hello')).text, 'still here');
});

test('parallel gives outcomes in step order, and under a budget reports it', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const calls = answerByPrompt(server, new Set(['fails']));
  const session = agent.session(workspace, { maxParallelTasks: 2 });

  const plain = await session.parallel([step('a', 'alpha'), step('b', 'it fails'), step('c', 'gamma')]);
  assert.ok(Array.isArray(plain));
  assert.deepStrictEqual(plain.map((o) => [o.taskId, o.success]), [['a', true], ['b', false], ['c', true]]);
  assert.strictEqual(plain[2].output, 'did: gamma');

  const budgeted = await session.parallel([step('d', 'delta')], 1000);
  assert.deepStrictEqual(Object.keys(budgeted), ['outcomes', 'budget']);
  assert.strictEqual(budgeted.outcomes[0].output, 'did: delta');
  assert.strictEqual(budgeted.budget.limitTokens, 1000);
  assert.ok(budgeted.budget.consumedTokens > 0);

  // A negative budget is 0: the first model call of every child is refused.
  const refused = await session.parallel([step('e', 'epsilon')], -5);
  assert.deepStrictEqual(refused.budget, { consumedTokens: 0, limitTokens: 0 });
  assert.strictEqual(refused.outcomes[0].success, false);
  assert.strictEqual(calls.get('epsilon'), undefined);

  assert.deepStrictEqual(await session.parallel([], 10), { outcomes: [], budget: { consumedTokens: 0, limitTokens: 10 } });

  // A structured answer keeps integers beyond 2^53 - 1 exact.
  server.respond = () => ({ text: '{"n": 9007199254740993, "m": 3}' });
  const schema = { type: 'object', properties: { n: { type: 'integer' }, m: { type: 'integer' } }, required: ['n'] };
  const [structured] = await session.parallel([{ ...step('f', 'phi'), outputSchema: schema }]);
  assert.strictEqual(structured.success, true, structured.output);
  assert.deepStrictEqual(structured.structured, { n: 9007199254740993n, m: 3 });

  // Whole numbers of 32 bits stay integers in the schema the model reads,
  // larger and smaller ones floats.
  let asked;
  server.respond = (request) => {
    asked = JSON.stringify(request.messages);
    return { text: '{"n": 1}' };
  };
  const bounds = { type: 'integer', examples: [-2147483649, -2147483648, 4294967295, 4294967296, 2.5] };
  await session.parallel([{ ...step('g', 'bounded'), outputSchema: { type: 'object', properties: { n: bounds } } }]);
  for (const text of [' -2147483649.0,', ' -2147483648,', ' 4294967295,', ' 4294967296.0,', ' 2.5\\n']) {
    assert.ok(asked.includes(text), `${text} in ${asked}`);
  }
});

test('parallelResumable re-runs only the steps that did not succeed, then forgets the workflow', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const fail = new Set(['gamma']);
  const calls = answerByPrompt(server, fail);
  const session = agent.session(workspace, { sessionStore: new MemorySessionStore() });
  const steps = [step('A', 'alpha'), step('B', 'beta'), step('C', 'gamma')];

  const first = await session.parallelResumable(steps, 'wf-1');
  assert.deepStrictEqual(first.map((o) => o.success), [true, true, false]);

  fail.clear();
  const second = await session.parallelResumable(steps, 'wf-1');
  assert.deepStrictEqual(second.map((o) => o.success), [true, true, true]);
  assert.deepStrictEqual(second.slice(0, 2), first.slice(0, 2));
  assert.deepStrictEqual([calls.get('alpha'), calls.get('beta')], [1, 1]);
  assert.ok(calls.get('gamma') >= 2);

  // Every step succeeded, so the checkpoint is gone: all run again.
  await session.parallelResumable(steps, 'wf-1');
  assert.deepStrictEqual([calls.get('alpha'), calls.get('beta')], [2, 2]);

  const storeless = agent.session(workspace);
  const error = await rejection(storeless.parallelResumable(steps, 'wf-2'));
  assert.strictEqual(error.message, 'parallelResumable requires a sessionStore on the session');
});

function doubledOnEveryLevel(levels) {
  let value = {};
  for (let i = 0; i < levels; i++) value = { a: value, b: value };
  return value;
}

test('step objects and workflow arguments are checked before anything runs', async (t) => {
  const { agent, workspace } = await fixture(t);
  const session = agent.session(workspace);
  const cases = [
    [() => session.parallel([{ taskId: 'a', agent: 'general', prompt: 'p' }]), 'Missing field `description`'],
    [() => session.parallel([{ ...step('a', 'p'), maxSteps: 'x' }]), /on AgentStepSpecObject\.maxSteps$/],
    [() => session.parallel([{ ...step('a', 'p'), outputSchema: Symbol('s') }]), /on AgentStepSpecObject\.outputSchema$/],
    // No JSON form anywhere inside fails the field, never reaching the model as null.
    ...[{ maximum: NaN }, { items: [Infinity] }, { enum: [-Infinity] }, { title: Symbol('t') }, [Symbol('e')]].map((schema) => [
      () => session.parallel([{ ...step('a', 'p'), outputSchema: { type: 'object', properties: { n: schema } } }]),
      /has no JSON form on AgentStepSpecObject\.outputSchema$/,
    ]),
    // Shared twice at every level: 2^40 visits, stopped by the value budget.
    [() => session.parallel([{ ...step('a', 'p'), outputSchema: doubledOnEveryLevel(40) }]), /too large/],
    // Holes cost the host nothing to make; each counts against the budget.
    [() => session.pipeline([{ holes: new Array(2_000_000) }], []), /too large/],
    // The budget is the call's: items each under it add up past it.
    [() => session.pipeline(Array.from({ length: 3 }, () => doubledOnEveryLevel(18)), []), /too large/],
    [() => session.pipeline([], new Array(2 ** 32 - 1)), /Array is too long/],
    [() => session.parallelResumable([step('a', 'p')], 5), /string/i],
    [() => session.pipeline([undefined], []), /undefined/],
    [() => session.pipeline('items', []), /array/],
  ];
  for (const [call, message] of cases) {
    assert.throws(call, typeof message === 'string' ? { message } : message);
  }
  // One such item alone is within the budget.
  assert.deepStrictEqual(await session.pipeline([doubledOnEveryLevel(18)], []), [null]);
});
