'use strict';

// Sessions driven from JavaScript over the scripted chat-completions server,
// on a temporary workspace.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { EventStream } = require('../index.js');
const { gate } = require('../test-support/chat_server.js');
const { fixture, rejection, drain } = require('../test-support/session_fixture.js');

const UNKNOWN = (name) => `Unknown command: /${name}\nType /help for available commands.`;
const TOOLS = { permissionPolicy: { allow: ['read', 'write'], defaultDecision: 'deny' } };

function readThenWrite(server) {
  server.script(
    { toolCalls: [{ id: 'call_1', name: 'read', arguments: { file_path: 'notes.txt' } }] },
    { toolCalls: [{ id: 'call_2', name: 'write', arguments: { file_path: 'answer.txt', content: 'milk\n' } }] },
    { text: 'Wrote the answer.' },
  );
}

test('a prompt whose model reads, then writes, then answers: by send and by stream', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  fs.writeFileSync(path.join(workspace, 'notes.txt'), 'buy milk\n');
  const session = await agent.sessionAsync(workspace, TOOLS);

  readThenWrite(server);
  const result = await session.send('what do my notes say?');
  assert.strictEqual(result.text, 'Wrote the answer.');
  assert.strictEqual(result.toolCallsCount, 2);
  assert.strictEqual(result.totalTokens > 0, true);
  assert.strictEqual(result.verificationStatus, 'skipped');
  assert.strictEqual(fs.readFileSync(path.join(workspace, 'answer.txt'), 'utf8'), 'milk\n');
  assert.ok(JSON.stringify(server.requests[1].messages).includes('buy milk'));
  const history = session.history();
  assert.strictEqual(history[0].role, 'user');
  assert.ok(history.some((m) => m.content.some((b) => b.type === 'tool_use' && b.name === 'write')));

  fs.rmSync(path.join(workspace, 'answer.txt'));
  readThenWrite(server);
  const stream = await session.stream('once more');
  assert.ok(stream instanceof EventStream);
  const events = await drain(stream);
  const types = events.map((e) => e.type);
  assert.strictEqual(types.at(-1), 'agent_end');
  assert.strictEqual(events.at(-1).text, 'Wrote the answer.');
  const toolEnds = events.filter((e) => e.type === 'tool_end').map((e) => e.toolName);
  assert.deepStrictEqual(toolEnds, ['read', 'write']);
  assert.strictEqual(fs.readFileSync(path.join(workspace, 'answer.txt'), 'utf8'), 'milk\n');
  for (let i = 0; i < 10; ++i) assert.deepStrictEqual(await stream.next(), { done: true });
});

test('without a policy the session refuses every tool call', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const session = agent.session(workspace);
  server.script({ toolCalls: [{ id: 'call_1', name: 'write', arguments: { file_path: 'x.txt', content: 'x' } }] }, {
    text: 'gave up',
  });
  assert.strictEqual((await session.send('write x')).text, 'gave up');
  assert.strictEqual(fs.existsSync(path.join(workspace, 'x.txt')), false);
  assert.match(JSON.stringify(server.requests[1].messages), /Configure a confirmation policy to enable tool execution\./);
});

test('slash commands are answered without a run; the attachments road sends them to the model', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const session = agent.session(workspace);
  const help = await session.send('/help');
  assert.match(help.text, /\/help/);
  assert.deepStrictEqual([help.totalTokens, help.toolCallsCount, help.verificationStatus], [0, 0, 'skipped']);
  assert.strictEqual((await session.send('   /nosuch arg')).text, UNKNOWN('nosuch'));
  assert.deepStrictEqual(session.history(), []);

  const streamed = await drain(await session.stream('/help'));
  assert.deepStrictEqual(streamed.map((e) => e.type), ['text_delta', 'agent_end']);
  assert.strictEqual(streamed[1].text, help.text);
  assert.strictEqual(server.requests.length, 0);

  server.script({ text: 'to the model' }, { text: 'streamed to the model' });
  assert.strictEqual((await session.sendWithAttachments('/help', [])).text, 'to the model');
  const viaAttachments = await drain(await session.streamWithAttachments('/help', []));
  assert.strictEqual(viaAttachments.at(-1).text, 'streamed to the model');
  assert.strictEqual(server.requests.length, 2);
});

test('one request at a time: busy while in flight, admitted right after the terminal event', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const session = agent.session(workspace);
  const held = gate();
  server.script({ text: 'first', hold: held.promise }, { text: 'second' }, { text: 'third' });

  const first = session.send('one');
  while (server.requests.length === 0) await new Promise((r) => setImmediate(r));
  const busy = await rejection(session.send('two'));
  assert.strictEqual(busy.message, `[NYX_CODE_ERROR:SESSION_BUSY] Session '${session.sessionId}' already has an active operation`);
  assert.strictEqual((await rejection(session.stream('two'))).message, busy.message);
  held.open();
  assert.strictEqual((await first).text, 'first');

  const stream = await session.stream('two');
  let last;
  for (;;) {
    const { value, done } = await stream.next();
    assert.strictEqual(done, false);
    if (value.type === 'agent_end') {
      last = value;
      break;
    }
  }
  assert.strictEqual(last.text, 'second');
  // The terminal event is handed out only once the session is free again.
  assert.strictEqual((await session.send('three')).text, 'third');

  await agent.closeSession(session.sessionId);
  const closed = await rejection(session.send('four'));
  assert.strictEqual(closed.message, `[NYX_CODE_ERROR:SESSION_CLOSED] Session '${session.sessionId}' is closed`);
});

test('overlapping next() calls never share or lose an event', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const session = agent.session(workspace);
  const pieces = Array.from({ length: 40 }, (_, i) => `p${i} `);
  server.script({ pieces });
  const stream = await session.stream('count');
  const results = await Promise.all(Array.from({ length: 80 }, () => stream.next()));
  const events = results.filter((r) => !r.done).map((r) => r.value);
  const deltas = events.filter((e) => e.type === 'text_delta').map((e) => e.text);
  // Calls settle in the order they were made: every piece arrives exactly
  // once, in the order it was streamed.
  assert.deepStrictEqual(deltas, pieces);
  assert.strictEqual(events.filter((e) => e.type === 'agent_end').length, 1);
  assert.strictEqual(results.filter((r) => r.done).length, results.length - events.length);
  assert.deepStrictEqual(await stream.next(), { done: true });
});

test('request arguments are read at the call', async (t) => {
  const { agent, workspace } = await fixture(t);
  const session = agent.session(workspace);
  assert.throws(() => session.sendRequest({}), { message: 'Missing field `prompt`', code: 'InvalidArg' });
  assert.throws(() => session.send(5), { message: 'Value is non of these types `String`, `SessionRequestOptions`, ' });
  assert.throws(() => session.send({ prompt: 'x', history: 'no' }), / on SessionRequestOptions\.history$/);
  assert.throws(() => session.send('x', [{ role: 'user' }]), { message: 'Missing field `content`' });
  assert.throws(() => session.sendWithAttachments('x', [{ data: 'text', mediaType: 'image/png' }]), / on AttachmentObject\.data$/);
  assert.throws(() => EventStream.prototype.next.call(session), {
    message: 'Failed to unwrap exclusive reference of `EventStream` type from napi value',
  });
});
