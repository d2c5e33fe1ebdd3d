'use strict';

// Stopping, resuming, saving and closing a session from JavaScript, over the
// scripted chat-completions server.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { once } = require('node:events');
const { spawn } = require('node:child_process');
const { FileSessionStore } = require('../index.js');
const { gate } = require('../test-support/chat_server.js');
const { fixture, rejection, until } = require('../test-support/session_fixture.js');
const { tempDir } = require('../test-support/temp_dir.js');

const busyText = (s) => `[NYX_CODE_ERROR:SESSION_BUSY] Session '${s.sessionId}' already has an active operation`;

test('an idle session has nothing to cancel', async (t) => {
  const { agent, workspace } = await fixture(t);
  const session = agent.session(workspace);
  assert.strictEqual(session.cancel(), false);
  assert.strictEqual(await session.cancelAsync(), false);
  assert.strictEqual(await session.cancelAndSettle(), true);
  assert.strictEqual(await session.cancelRun('run-unknown'), false);
  assert.deepStrictEqual(await session.runs(), []);
});

test('cancel() during a held send stops its run; cancelRun only stops the current run', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const session = agent.session(workspace);
  server.script({ text: 'finished' });
  await session.send('first');
  const [finished] = await session.runs();

  let running;
  for (const stop of [() => session.cancel(), () => session.cancelRun(running.id)]) {
    const held = gate();
    server.script({ text: 'too late', hold: held.promise });
    const before = server.requests.length;
    const send = session.send('slow');
    await until(() => server.requests.length > before);
    running = await session.currentRun();
    assert.strictEqual(running.status, 'executing');
    assert.strictEqual(await session.cancelRun(finished.id), false);
    assert.strictEqual(await stop(), true);
    // The loop ends a cancelled run with an interrupted, empty answer.
    const result = await send;
    assert.strictEqual(result.text, '');
    assert.deepStrictEqual(session.history().at(-1).content, [{ type: 'text', text: '(Response interrupted by the user.)' }]);
    assert.strictEqual((await session.runSnapshot(running.id)).status, 'cancelled');
    assert.strictEqual(await session.currentRun(), null);
    assert.strictEqual(await session.cancelRun(running.id), false);
    held.open();
  }
  assert.strictEqual((await session.runSnapshot(finished.id)).status, 'completed');
});

test('cancelAndSettle aborts a streamed run whose host stops reading', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const session = agent.session(workspace);
  // Kept referenced: a collected stream would free its run by itself.
  const streams = [];
  for (const [settleMs, abortMs] of [
    [0, 0],
    [0, 30000],
  ]) {
    server.script({ pieces: Array.from({ length: 2000 }, (_, i) => `piece ${i} `) });
    streams.push(await session.stream('talk a lot'));
    // More events than the stream buffers: the run is stuck on its host.
    const run = await until(async () => {
      const r = await session.currentRun();
      return r && r.event_count > 256 ? r : null;
    });
    assert.strictEqual(await session.cancelAsync(), true);
    assert.strictEqual((await rejection(session.save())).message, busyText(session));
    const settled = await session.cancelAndSettle(settleMs, abortMs);
    if (abortMs > 0) assert.strictEqual(settled, true);
    // Nothing but the abort frees it; with no time to wait it lands just after.
    await until(() => session.save().then(() => true, () => false));
    assert.strictEqual((await session.runSnapshot(run.id)).status, 'cancelled');
  }
  server.script({ text: 'admitted again' });
  assert.strictEqual((await session.send('next')).text, 'admitted again');
  assert.strictEqual(streams.length, 2);
});

test('resumeRun, save and close refuse what they cannot do', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const session = agent.session(workspace);
  const noStore = await rejection(session.resumeRun('run-x'));
  assert.strictEqual(noStore.message, '[NYX_CODE_ERROR:SESSION_ERROR] Session error: resume_run requires a session_store on this session');
  assert.strictEqual(noStore.code, 'GenericFailure');
  assert.strictEqual(await session.save(), undefined);

  const held = gate();
  server.script({ text: 'late', hold: held.promise });
  const send = session.send('hold');
  await until(() => server.requests.length === 1);
  assert.strictEqual((await rejection(session.resumeRun('run-x'))).message, busyText(session));
  assert.strictEqual((await rejection(session.save())).message, busyText(session));
  held.open();
  await send;

  assert.throws(() => session.cancelRun(7), /Expected a string/);
  assert.throws(() => session.cancelAndSettle('soon'), /Expected a number/);
  assert.strictEqual(session.close(), undefined);
  assert.strictEqual(session.close(), undefined);
  assert.strictEqual(await session.closeAsync(), undefined);
  assert.strictEqual(session.isClosed(), true);
  const closed = `[NYX_CODE_ERROR:SESSION_CLOSED] Session '${session.sessionId}' is closed`;
  assert.strictEqual((await rejection(session.send('after'))).message, closed);
  assert.strictEqual((await rejection(session.resumeRun('run-x'))).message, closed);
  assert.strictEqual(await session.save(), undefined);
  assert.strictEqual(session.cancel(), false);
});

test('a run cut by a killed process resumes from its checkpoint without repeating its tool', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const storeDir = tempDir(t);
  server.script(
    { toolCalls: [{ id: 'call_1', name: 'bash', arguments: { command: 'echo ran >> effects.log' } }] },
    { text: 'never answered', hold: new Promise(() => {}) },
  );
  const script = path.join(__dirname, '..', 'test-support', 'interrupted_run.js');
  const child = spawn(process.execPath, [script, server.config(), storeDir, workspace], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => child.kill('SIGKILL'));
  let out = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => (out += d));
  const { sessionId, runId } = JSON.parse(await until(() => out.includes('\n') && out.split('\n')[0]));
  // The second model call starts only after the first tool turn's checkpoint is written.
  await until(() => server.requests.length === 2);
  const checkpointFile = path.join(storeDir, 'v1', 'loop_checkpoints', `id_${Buffer.from(runId).toString('base64url')}.json`);
  const checkpoint = JSON.parse(fs.readFileSync(checkpointFile, 'utf8'));
  assert.strictEqual(typeof checkpoint.turn, 'number');
  child.kill('SIGKILL');
  const [code, signal] = await once(child, 'exit');
  assert.deepStrictEqual([code, signal], [null, 'SIGKILL']);
  assert.strictEqual(fs.readFileSync(path.join(workspace, 'effects.log'), 'utf8'), 'ran\n');

  const stranger = await agent.sessionAsync(tempDir(t), { sessionStore: new FileSessionStore(storeDir) });
  const foreign = await rejection(stranger.resumeRun(runId));
  assert.ok(foreign.message.startsWith(`[NYX_CODE_ERROR:SESSION_ERROR] Session error: refusing to resume checkpoint '${runId}': `), foreign.message);

  const session = await agent.resumeSessionAsync(sessionId, {
    sessionStore: new FileSessionStore(storeDir),
    permissionPolicy: { allow: ['bash'], defaultDecision: 'deny' },
  });
  server.script({ text: 'resumed answer' });
  const result = await session.resumeRun(runId);
  assert.strictEqual(result.text, 'resumed answer');
  assert.strictEqual(result.toolCallsCount, 1);

  // One more model call, with the first tool's result; the tool did not run again.
  assert.strictEqual(server.requests.length, 3);
  const toolResults = server.requests[2].messages.filter((m) => m.role === 'tool');
  assert.deepStrictEqual(toolResults.map((m) => m.tool_call_id), ['call_1']);
  assert.strictEqual(fs.readFileSync(path.join(workspace, 'effects.log'), 'utf8'), 'ran\n');
  const resumed = (await session.runs()).at(-1);
  assert.notStrictEqual(resumed.id, runId);
  assert.strictEqual(resumed.prompt, `<resume run=${runId} turn=${checkpoint.turn}>`);
  assert.strictEqual(resumed.status, 'completed');
  assert.ok(!(await session.runEvents(resumed.id)).some((e) => e.type === 'tool_start'));
  // The checkpoint it started from is gone with the resumed run's completion:
  // resuming again finds nothing to redo.
  assert.ok(!fs.existsSync(checkpointFile));
  const again = await rejection(session.resumeRun(runId));
  assert.strictEqual(again.message, `[NYX_CODE_ERROR:SESSION_ERROR] Session error: no loop checkpoint found for run '${runId}'`);
  assert.strictEqual(fs.readFileSync(path.join(workspace, 'effects.log'), 'utf8'), 'ran\n');

  const missing = await rejection(session.resumeRun('run-unknown'));
  assert.strictEqual(missing.message, "[NYX_CODE_ERROR:SESSION_ERROR] Session error: no loop checkpoint found for run 'run-unknown'");
  assert.strictEqual(server.requests.length, 3);
});
