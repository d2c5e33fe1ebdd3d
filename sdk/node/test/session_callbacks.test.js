'use strict';

// The host's hooks, slash commands and budget guard, called from the
// runtime's threads through the scripted chat server.
const test = require('node:test');
const assert = require('node:assert');
const os = require('node:os');
const { Agent } = require('../index.js');
const { startServerThread } = require('../test-support/chat_server_thread.js');
const { fixture, rejection, drain } = require('../test-support/session_fixture.js');
const { tempDir } = require('../test-support/temp_dir.js');

// Registered callbacks keep the event loop alive until their session is
// dropped: collect the sessions once every test is done, so the file ends.
require('node:v8').setFlagsFromString('--expose-gc');
const collect = require('node:vm').runInNewContext('gc');
test.after(async () => {
  for (let i = 0; i < 3; i++) {
    collect();
    await new Promise((resolve) => setImmediate(resolve));
  }
});

const BASH = { permissionPolicy: { allow: ['bash'], defaultDecision: 'deny' } };

const failed = (text) => `Command 'c' failed: ${text}`;

test('a slash command answers with what its handler returns, every failure told in the text', async (t) => {
  const { agent, workspace } = await fixture(t);
  const session = await agent.sessionAsync(workspace);
  let unhandled = 0;
  const onUnhandled = () => unhandled++;
  process.on('unhandledRejection', onUnhandled);
  t.after(() => process.off('unhandledRejection', onUnhandled));

  const cases = [
    [() => 'done', 'done'],
    [() => 42, failed('command callback must return a string')],
    [() => undefined, failed('command callback must return a string')],
    [() => { throw new Error('boom'); }, failed('command callback failed: boom')],
    [() => { throw 'a string'; }, failed('command callback failed: a string')],
    [() => { throw null; }, failed('command callback failed: JavaScript callback failed')],
    [() => { throw { get message() { throw new Error('no'); } }; }, failed('command callback failed: JavaScript callback failed')],
    [() => Promise.reject(new Error('late')), failed('command callback failed: callback must return synchronously')],
    [() => ({ get then() { throw new Error('then getter'); } }), failed('command callback failed: then getter')],
    [undefined, failed('command callback failed: Cannot read properties of undefined (reading \'apply\')')],
  ];
  for (const [handler, expected] of cases) {
    session.registerCommand('c', 'a command', handler);
    const result = await session.send('/c');
    assert.strictEqual(result.text, expected, String(handler));
  }
  // The rejected promise was handled by the wrapper.
  await new Promise((resolve) => setImmediate(resolve));
  assert.strictEqual(unhandled, 0);

  session.registerCommand('slow', 'never answers in time', () => 'late', 0);
  assert.strictEqual((await session.send('/slow')).text, "Command 'slow' failed: handler timed out after 0ms");
});

test('a command sees its arguments and context and may call back into its session', async (t) => {
  const { agent, workspace } = await fixture(t);
  const session = await agent.sessionAsync(workspace);
  let seen;
  // Weakly: a handler holding its session would keep it, and the event loop, alive for good.
  const own = new WeakRef(session);
  session.registerCommand('echo', 'echoes', function (args, context) {
    // Re-entry: registrations and listings from inside a running command.
    const s = own.deref();
    s.registerCommand('inner', 'made inside', () => 'inner');
    s.registerHook('h', 'pre_tool_use');
    seen = { args, context, self: this === globalThis, names: s.listCommands().map((c) => c.name) };
    return `echo ${args}`;
  });
  assert.strictEqual((await session.send('/echo  a b  ')).text, 'echo a b');
  assert.strictEqual(seen.args, 'a b');
  assert.ok(seen.self);
  assert.ok(seen.names.includes('inner'));
  assert.strictEqual(session.hookCount(), 1);
  assert.deepStrictEqual(Object.keys(seen.context), [
    'sessionId', 'workspace', 'model', 'historyLen', 'totalTokens', 'totalCost', 'toolNames', 'mcpServers',
  ]);
  assert.strictEqual(seen.context.sessionId, session.sessionId);
  assert.deepStrictEqual(seen.context.mcpServers, []);
  assert.strictEqual((await session.send('/inner')).text, 'inner');
  const help = session.listCommands().filter((c) => c.name === 'help');
  assert.strictEqual(help.length, 1);
  session.registerCommand('help', 'mine', () => 'my help');
  assert.deepStrictEqual(session.listCommands().filter((c) => c.name === 'help'), [{ name: 'help', description: 'mine' }]);
});

test('hook registration: event names exactly, ids replace, unregistering answers whether one was there', async (t) => {
  const { agent, workspace } = await fixture(t);
  const session = await agent.sessionAsync(workspace);
  for (const name of ['PreToolUse', 'pre_tool_use ']) {
    assert.throws(() => session.registerHook('h', name), (e) =>
      e.message.startsWith(`Invalid hook event type: '${name}'. Expected one of: pre_tool_use, post_tool_use,`) &&
      e.message.endsWith('on_confirmation, intent_detection'));
  }
  assert.strictEqual(session.hookCount(), 0);
  session.registerHook('h', 'pre_tool_use', { tool: 'bash' }, { priority: 5 }, () => null);
  session.registerHook('h', 'post_tool_use');
  assert.strictEqual(session.hookCount(), 1);
  assert.throws(() => session.registerHook('x', 'pre_tool_use', null, { priority: 'high' }), /on HookConfigObject\.priority/);
  assert.throws(() => session.registerHook('x', 'pre_tool_use', { tool: 3 }), /on HookMatcherObject\.tool/);
  assert.strictEqual(session.unregisterHook('h'), true);
  assert.strictEqual(session.unregisterHook('never'), false);
  assert.strictEqual(session.hookCount(), 0);

  assert.strictEqual(await agent.closeSession(session.sessionId), true);
  assert.throws(() => session.registerHook('h', 'pre_tool_use'), /SESSION_CLOSED/);
  assert.throws(() => session.registerCommand('c', 'd', () => ''), /SESSION_CLOSED/);
  assert.throws(() => session.setBudgetGuard(), /SESSION_CLOSED/);
  assert.strictEqual(session.hookCount(), 0);
  assert.ok(session.listCommands().length > 0);
});

// The answers a pre_tool_use hook may give, and what the bash call then
// becomes: the tool's result text the model reads next.
test('a pre_tool_use hook decides a bash call, the model reading the outcome', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const session = await agent.sessionAsync(workspace, BASH);
  const cases = [
    [() => ({ action: 'block', reason: 'no shell today' }), "Tool 'bash' blocked by hook: no shell today"],
    [() => ({ action: 'block' }), "Tool 'bash' blocked by hook: Blocked by hook"],
    [() => ({ action: 'Continue' }),
      "invalid hook callback return: GenericFailure, unknown hook action 'Continue'"],
    [() => 'yes', 'hook callback must return null, undefined, or an action object'],
    [() => ({ action: 'block', reason: 7 }), 'invalid hook callback return:'],
    [() => Promise.resolve(null), 'hook callback failed: callback must return synchronously'],
    [() => { throw new Error('hook broke'); }, 'hook callback failed: hook broke'],
  ];
  let seen;
  let call = 0;
  // The session as an argument: a closure sharing its scope with the
  // handlers would keep it alive through them.
  const runBash = async (session) => {
    const id = `call_${++call}`;
    server.script({ toolCalls: [{ id, name: 'bash', arguments: { command: 'echo hi' } }] }, { text: 'ok' });
    await session.send('run it');
    const messages = server.requests.at(-1).messages;
    return String(messages.find((m) => m.role === 'tool' && m.tool_call_id === id).content);
  };
  for (const [answer, expected] of cases) {
    session.registerHook('guard', 'pre_tool_use', { tool: 'bash' }, { timeoutMs: 30000 }, (event) => {
      seen = event;
      return answer();
    });
    const content = await runBash(session);
    assert.ok(content.includes(expected), `${String(answer)}: ${content}`);
  }
  assert.deepStrictEqual(Object.keys(seen), ['event_type', 'payload']);
  assert.strictEqual(seen.event_type, 'pre_tool_use');

  // A hook that allows: the command runs.
  session.registerHook('guard', 'pre_tool_use', null, null, () => ({ action: 'continue' }));
  assert.match(await runBash(session), /hi/);

  // No answer in time: the gating hook fails closed, whichever of the
  // engine's bound and the handler's own wait ends first.
  session.registerHook('guard', 'pre_tool_use', null, { timeoutMs: 0 }, () => null);
  assert.match(
    await runBash(session),
    /Required hook 'guard' failed: (hook callback did not respond within 0ms|handler timed out after 0 ms)/,
  );
});

test('a budget guard decides model and tool calls; every failure denies', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const session = await agent.sessionAsync(workspace, BASH);
  const reported = [];
  const cases = [
    [{ decision: 'deny', resource: 'tokens', reason: 'spent' }, "Budget exhausted on 'tokens': spent"],
    [{ decision: 'deny', resource: 'tokens' }, "Budget exhausted on 'budget_guard_error'"],
    [{ decision: 'Deny' }, "unknown budget decision 'Deny'"],
    ['allow', 'budget guard must return null, undefined, or a decision object'],
    [{ decision: 'soft', resource: 'r', consumed: Infinity, limit: 1 }, "budget decision 'consumed' must be finite"],
    [Promise.resolve(), "Budget exhausted on 'budget_guard_callback': budget guard callback failed: callback must return synchronously"],
  ];
  for (const [answer, expected] of cases) {
    session.setBudgetGuard({ checkBeforeLlm: () => answer, recordAfterLlm: () => { throw new Error('ignored'); } });
    const e = await rejection(session.send('hello'));
    assert.ok(e.message.includes(expected), e.message);
  }
  session.setBudgetGuard({ checkBeforeLlm: () => null, timeoutMs: 0 });
  assert.match((await rejection(session.send('hello'))).message,
    /budget_guard_timeout': budget guard did not respond within 0ms/);

  // Only the tool check (a null handler is none): the model is not asked
  // about, usage still reported when given.
  let args;
  session.setBudgetGuard({
    checkBeforeLlm: null,
    checkBeforeTool: (a) => { args = a; return { decision: 'deny', resource: 'tools', reason: 'none left' }; },
    recordAfterLlm: (a) => reported.push(a),
  });
  server.script({ toolCalls: [{ id: 'call_1', name: 'bash', arguments: { command: 'echo hi' } }] }, { text: 'done' });
  assert.strictEqual((await session.send('go')).text, 'done');
  assert.deepStrictEqual(args, { sessionId: session.sessionId, toolName: 'bash' });
  assert.ok(reported.length >= 1);
  assert.deepStrictEqual(Object.keys(reported[0].usage),
    ['cacheReadTokens', 'cacheWriteTokens', 'completionTokens', 'promptTokens', 'totalTokens']);

  session.setBudgetGuard();
  server.script({ text: 'free again' });
  assert.strictEqual((await session.send('go')).text, 'free again');
});

// The JavaScript thread stays busy inside one guard check for up to 5 s,
// with more checks waiting than the runtime has workers. The waiting checks
// time out, and the runtime still serves another session meanwhile: its
// model request reaches the server (on its own thread) while the main
// thread is still blocked.
test('a busy JavaScript thread makes callers time out and never starves the runtime', async (t) => {
  const marker = 'served while the main thread is busy';
  const thread = await startServerThread([{ text: 'free session done' }], marker);
  const agent = await Agent.create(thread.config);
  t.after(async () => {
    await agent.close();
    await thread.stop();
  });
  const workspace = tempDir(t);
  const free = await agent.sessionAsync(workspace);
  const guarded = [];
  const count = 2 * (os.availableParallelism?.() ?? os.cpus().length) + 2;
  for (let i = 0; i < count; i++) guarded.push(await agent.sessionAsync(workspace));

  let served = false;
  let freeSend;
  let first = true;
  const check = () => {
    // A check that starts after the busy spell: denied, so no model call follows.
    if (!first) return { decision: 'deny', resource: 'late', reason: 'after the busy spell' };
    first = false;
    freeSend = free.send(marker);
    // Busy for 5 s: the checks queued behind this one time out meanwhile.
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 5000);
    served = Atomics.load(thread.flag, 0) === 1;
    return null;
  };
  for (const s of guarded) s.setBudgetGuard({ checkBeforeLlm: check, timeoutMs: 100 });
  const outcomes = await Promise.allSettled(guarded.map((s) => s.send('hello')));

  assert.strictEqual(served, true);
  assert.strictEqual((await freeSend).text, 'free session done');
  let timedOut = 0;
  for (const o of outcomes) {
    assert.strictEqual(o.status, 'rejected');
    assert.match(o.reason.message, /budget_guard_timeout|Budget exhausted on 'late'/);
    if (o.reason.message.includes('budget_guard_timeout')) timedOut++;
  }
  // Every check posted before the busy spell ended, the busy one included.
  assert.ok(timedOut >= 1);
});

// The Worker's hook call is pending when the Worker ends: the Worker's
// session ends with it (its run cancelled at once, not after the hook's
// 30 s, and the model never asked again), and the main thread's sessions go on.
test('a Worker ending mid-run ends its session and leaves the main thread working', async (t) => {
  const { Worker } = require('node:worker_threads');
  const path = require('node:path');
  const { server, agent, workspace } = await fixture(t);
  server.script({ toolCalls: [{ id: 'w1', name: 'bash', arguments: { command: 'echo one' } }] });
  const worker = new Worker(path.join(__dirname, '..', 'test-support', 'hook_worker.js'), {
    workerData: { config: server.config(), workspace },
  });
  await new Promise((resolve) => worker.once('message', resolve));
  const ending = Date.now();
  await worker.terminate();
  assert.ok(Date.now() - ending < 10000);
  assert.strictEqual(server.requests.length, 1);

  const session = await agent.sessionAsync(workspace);
  session.registerCommand('ping', 'answers', () => 'pong');
  assert.strictEqual((await session.send('/ping')).text, 'pong');
  server.script({ text: 'main still works' });
  assert.strictEqual((await session.send('hello')).text, 'main still works');
  // Asked again by a run that went on, the server would have seen it by now.
  const fromWorker = server.requests.filter((r) => JSON.stringify(r.messages).includes('run bash twice'));
  assert.strictEqual(fromWorker.length, 1);
});

// Twelve slash commands wait for a Worker whose JavaScript thread is busy:
// more than the runtime's blocking pool has threads. Work that needs the
// pool (loading a configuration file) still goes on meanwhile, and the
// commands answer once the Worker is free.
test('slash commands waiting for their handler hold no thread of the runtime', async (t) => {
  const { Worker } = require('node:worker_threads');
  const fs = require('node:fs');
  const path = require('node:path');
  const { server } = await fixture(t);
  const file = path.join(tempDir(t), 'agent.qon');
  fs.writeFileSync(file, server.config());
  const busy = new Int32Array(new SharedArrayBuffer(4));
  const worker = new Worker(`
const { parentPort, workerData } = require('node:worker_threads');
const { Agent } = require(${JSON.stringify(path.join(__dirname, '..', 'index.js'))});
(async () => {
  const agent = await Agent.create(workerData.config);
  const sent = [];
  for (let i = 0; i < 12; i++) {
    const session = await agent.sessionAsync(workerData.workspace);
    session.registerCommand('wait', 'answers once the thread is free', () => 'done ' + i, 60000);
    sent.push(session.send('/wait'));
  }
  parentPort.postMessage('sent');
  Atomics.wait(workerData.busy, 0, 0, 60000);
  parentPort.postMessage((await Promise.all(sent)).map((r) => r.text));
})();`, { eval: true, workerData: { config: server.config(), workspace: tempDir(t), busy } });
  t.after(() => worker.terminate());
  const messages = [];
  let next;
  worker.on('message', (m) => { messages.push(m); next?.(); });
  const message = async (n) => {
    while (messages.length < n) await new Promise((resolve) => (next = resolve));
    return messages[n - 1];
  };
  assert.strictEqual(await message(1), 'sent');

  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(() => resolve('late'), 20000)));
  const loads = (async () => {
    for (let i = 0; i < 5; i++) await (await Agent.create(file)).close();
    return 'loaded';
  })();
  const outcome = await Promise.race([loads, late]);
  clearTimeout(timer);
  Atomics.store(busy, 0, 1);
  Atomics.notify(busy, 0);
  assert.strictEqual(outcome, 'loaded');
  assert.deepStrictEqual(await message(2), Array.from({ length: 12 }, (_, i) => `done ${i}`));
});

// Soft decisions keep their amounts as the guard gave them, fractions included.
test('a soft budget decision reaches the run as it was given', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const session = await agent.sessionAsync(workspace);
  session.setBudgetGuard({ checkBeforeLlm: () => ({ decision: 'soft', resource: 'tokens', consumed: 0.5, limit: 1.5 }) });
  server.script({ text: 'went on' });
  const events = await drain(await session.stream('hello'));
  // Every model call is asked about, the one that classifies the prompt too.
  const soft = events.filter((e) => e.type === 'budget_threshold_hit');
  assert.ok(soft.length >= 1, JSON.stringify(events.map((e) => e.type)));
  for (const hit of soft) assert.deepStrictEqual(hit.payload, { consumed: 0.5, kind: 'soft', limit: 1.5, resource: 'tokens' });
  assert.strictEqual(events.at(-1).text, 'went on');
});
