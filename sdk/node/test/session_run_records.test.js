'use strict';

// What a session has run and is running, read from JavaScript: run
// snapshots, recorded events and their pages, tools in progress, and
// delegated tasks.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { gate } = require('../test-support/chat_server.js');
const { fixture, rejection, until } = require('../test-support/session_fixture.js');
const { tempDir } = require('../test-support/temp_dir.js');

const sorted = (o) => [...Object.keys(o)].sort();
const sequences = (events) => events.map((e) => e.metadata.sequence);

test('runs are listed oldest first; unknown ids give null or nothing', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const session = agent.session(workspace);
  const other = agent.session(tempDir(t));
  assert.deepStrictEqual(await session.runs(), []);
  assert.strictEqual(await session.currentRun(), null);
  server.script({ text: 'one' }, { text: 'two' });
  await session.send('first');
  await session.send('second');
  const runs = await session.runs();
  assert.deepStrictEqual(runs.map((r) => [r.prompt, r.status, r.result_text]), [
    ['first', 'completed', 'one'],
    ['second', 'completed', 'two'],
  ]);
  const [run] = runs;
  assert.deepStrictEqual(Object.keys(run), sorted(run));
  assert.deepStrictEqual(Object.keys(run), ['created_at_ms', 'event_count', 'id', 'prompt', 'result_text', 'session_id', 'status', 'updated_at_ms']);
  assert.strictEqual(run.session_id, session.sessionId);
  assert.deepStrictEqual(await session.runSnapshot(run.id), run);

  const events = await session.runEvents(run.id);
  assert.strictEqual(events.length, run.event_count);
  assert.deepStrictEqual(sequences(events), events.map((_, i) => i));
  for (const e of events) {
    assert.deepStrictEqual(Object.keys(e), ['metadata', 'payload', 'type', 'version']);
    assert.deepStrictEqual(e.metadata, { run_id: run.id, sequence: e.metadata.sequence, session_id: session.sessionId, timestamp_ms: e.metadata.timestamp_ms });
    assert.strictEqual(e.version, 1);
  }
  assert.strictEqual(events.at(-1).type, 'agent_end');

  for (const id of ['run-unknown', '']) {
    assert.strictEqual(await session.runSnapshot(id), null);
    assert.deepStrictEqual(await session.runEvents(id), []);
    assert.strictEqual(await session.runEventPage(id), null);
  }
  // Another session's runs are unknown here.
  assert.strictEqual(await other.runSnapshot(run.id), null);
  assert.strictEqual(await other.runEventPage(run.id), null);
  assert.throws(() => session.runSnapshot(1), /Expected a string/);
});

test('event pages follow their cursor and limit', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const session = agent.session(workspace);
  server.script({ pieces: ['a', 'b', 'c', 'd', 'e', 'f'] });
  await session.send('letters');
  const [run] = await session.runs();
  const all = await session.runEvents(run.id);
  const total = all.length;
  assert.ok(total >= 10, `only ${total} events`);

  const page = (after, limit) => session.runEventPage(run.id, after, limit);
  const whole = await page();
  assert.deepStrictEqual(Object.keys(whole), ['events', 'firstAvailableSequence', 'latestSequenceExclusive', 'nextAfterSequence', 'retentionGap', 'hasMore']);
  assert.deepStrictEqual(whole, {
    events: all,
    firstAvailableSequence: 0,
    latestSequenceExclusive: total,
    nextAfterSequence: total - 1,
    retentionGap: false,
    hasMore: false,
  });
  const max = 2 ** 53 - 1;
  // [afterSequence, limit, first sequence of the page or null, its size, nextAfterSequence, hasMore]
  for (const [after, limit, first, size, next, hasMore] of [
    [3, 4, 4, 4, 7, true],
    [null, 2, 0, 2, 1, true],
    [total - 1, undefined, null, 0, total - 1, false],
    [undefined, 0, null, 0, null, true],
    [3, 0, null, 0, 3, true],
    [max, 0, null, 0, max, false],
    [total + 5, 10, null, 0, total + 5, false],
  ]) {
    const p = await page(after, limit);
    assert.deepStrictEqual(
      [sequences(p.events)[0] ?? null, p.events.length, p.nextAfterSequence, p.hasMore, p.retentionGap, p.latestSequenceExclusive],
      [first, size, next, hasMore, false, total],
      `after ${after}, limit ${limit}`,
    );
  }

  // A reader paging from the previous cursor sees every event once, in order.
  const seen = [];
  let cursor;
  for (;;) {
    const p = await page(cursor, 3);
    seen.push(...p.events);
    cursor = p.nextAfterSequence;
    if (!p.hasMore) break;
  }
  assert.deepStrictEqual(seen, all);

  const cursorText = 'afterSequence must be a non-negative integer';
  for (const [after, limit, message] of [
    [-1, undefined, cursorText],
    [1.5, undefined, cursorText],
    [NaN, undefined, cursorText],
    [2 ** 53, undefined, cursorText],
    [Infinity, -1, cursorText],
    [undefined, -1, 'limit must be a non-negative integer'],
    [0, 2.5, 'limit must be a non-negative integer'],
  ]) {
    const e = await rejection(page(after, limit));
    assert.deepStrictEqual([e.message, e.code], [message, 'GenericFailure'], `after ${after}, limit ${limit}`);
  }
  assert.throws(() => page('3'), /Expected a number/);
});

test('a page behind the oldest retained event reports the gap', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const session = agent.session(workspace, { retentionLimits: { maxEventsPerRun: 5 } });
  server.script({ pieces: ['a', 'b', 'c', 'd', 'e', 'f'] });
  await session.send('letters');
  const [run] = await session.runs();
  const total = run.event_count;
  const first = total - 5;
  assert.ok(first > 0);
  const retained = await session.runEvents(run.id);
  assert.deepStrictEqual(sequences(retained), [0, 1, 2, 3, 4].map((i) => first + i));

  const fromStart = await session.runEventPage(run.id);
  assert.deepStrictEqual([fromStart.retentionGap, fromStart.firstAvailableSequence, sequences(fromStart.events)[0]], [true, first, first]);
  assert.strictEqual((await session.runEventPage(run.id, first - 2)).retentionGap, true);
  const caughtUp = await session.runEventPage(run.id, first - 1);
  assert.deepStrictEqual([caughtUp.retentionGap, caughtUp.events.length], [false, 5]);
  assert.strictEqual((await session.runEventPage(run.id, total - 1)).retentionGap, false);
});

test('activeTools lists the tool in progress', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const session = agent.session(workspace, { permissionPolicy: { allow: ['bash'], defaultDecision: 'deny' } });
  const fifo = path.join(workspace, 'release.fifo');
  execFileSync('mkfifo', [fifo]);
  server.script({ toolCalls: [{ id: 'call_wait', name: 'bash', arguments: { command: 'cat release.fifo' } }] }, { text: 'released' });
  assert.deepStrictEqual(await session.activeTools(), []);
  const send = session.send('wait for the fifo');
  const [tool] = await until(async () => {
    const tools = await session.activeTools();
    return tools.length ? tools : null;
  });
  assert.deepStrictEqual(Object.keys(tool), ['id', 'name', 'started_at_ms']);
  assert.deepStrictEqual([tool.id, tool.name], ['call_wait', 'bash']);
  assert.ok(tool.started_at_ms >= (await session.currentRun()).created_at_ms);
  fs.writeFileSync(fifo, 'go\n');
  assert.strictEqual((await send).text, 'released');
  assert.deepStrictEqual(await session.activeTools(), []);
});

test('a delegated task can be watched and cancelled by its session', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const session = agent.session(workspace, { permissionPolicy: { allow: ['task'], defaultDecision: 'deny' } });
  const other = agent.session(tempDir(t));
  const held = gate();
  t.after(() => held.open());
  // Which request takes which held answer does not matter.
  server.script(
    { toolCalls: [{ id: 'call_task', name: 'task', arguments: { agent: 'explore', description: 'Find TODOs', prompt: 'find every TODO' } }] },
    { text: 'answer', hold: held.promise },
    { text: 'answer', hold: held.promise },
  );
  assert.deepStrictEqual(await session.subagentTasks(), []);
  const send = session.send('delegate the search');
  const [task] = await until(async () => {
    const pending = await session.pendingSubagentTasks();
    return pending.length ? pending : null;
  });
  assert.deepStrictEqual(Object.keys(task), sorted(task));
  assert.deepStrictEqual([task.status, task.agent, task.description, task.parent_session_id], ['running', 'explore', 'Find TODOs', session.sessionId]);
  assert.strictEqual('finished_ms' in task, false);
  // The running task's record moves on (its updated_ms); its identity does not.
  const byId = await session.subagentTask(task.task_id);
  assert.deepStrictEqual([byId.task_id, byId.child_session_id, byId.started_ms], [task.task_id, task.child_session_id, task.started_ms]);
  assert.deepStrictEqual(await other.subagentTasks(), []);

  // The task can be stopped once its child run is under way: its model call has arrived.
  await until(() => server.requests.length === 2);
  assert.strictEqual(await session.cancelSubagentTask(task.task_id), true);
  assert.strictEqual((await session.subagentTask(task.task_id)).status, 'cancelled');
  // The end fields come with the child run's end, which the cancellation brings.
  const ended = await until(async () => {
    const x = await session.subagentTask(task.task_id);
    return 'finished_ms' in x ? x : null;
  });
  assert.deepStrictEqual([ended.status, ended.success], ['cancelled', false]);
  assert.strictEqual(await session.cancelSubagentTask(task.task_id), false);
  assert.strictEqual(await session.cancelSubagentTask('task-unknown'), false);
  assert.strictEqual(await session.subagentTask('task-unknown'), null);
  held.open();
  await send;
  assert.deepStrictEqual(await session.pendingSubagentTasks(), []);
  assert.deepStrictEqual((await session.subagentTasks()).map((x) => [x.task_id, x.status]), [[task.task_id, 'cancelled']]);
});
