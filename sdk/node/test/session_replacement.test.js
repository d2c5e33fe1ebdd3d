'use strict';

// Replacing a live session from JavaScript over the scripted chat-completions
// server: the new session keeps the id and, through the store both name, the
// conversation; the old one is closed.
const test = require('node:test');
const assert = require('node:assert');
const { Agent, MemorySessionStore } = require('../index.js');
const { gate } = require('../test-support/chat_server.js');
const { fixture, rejection, drain } = require('../test-support/session_fixture.js');

const NOT_REPLACEABLE = (id) =>
  `[NYX_CODE_ERROR:SESSION_CONFIGURATION_ERROR] Invalid session configuration for 'session_id': session '${id}' ` +
  'is not the registered live session or is already being replaced';

test('the new session has the id and the conversation; the old one is closed', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const sessionStore = new MemorySessionStore();
  const old = agent.session(workspace, { sessionStore });
  server.script({ text: 'first answer' });
  await old.send('first prompt');
  const history = old.history();
  assert.strictEqual(history.length, 2);

  const fresh = await agent.replaceSessionAsync(old, { sessionStore, tenantId: 'tenant-2' });
  assert.strictEqual(fresh.sessionId, old.sessionId);
  assert.strictEqual(fresh.tenantId, 'tenant-2');
  assert.deepStrictEqual(fresh.history(), history);
  assert.deepStrictEqual(await agent.listSessions(), [old.sessionId]);
  const closed = await rejection(old.send('again'));
  assert.strictEqual(closed.message, `[NYX_CODE_ERROR:SESSION_CLOSED] Session '${old.sessionId}' is closed`);

  server.script({ text: 'second answer' });
  assert.strictEqual((await fresh.send('second prompt')).text, 'second answer');
  assert.ok(JSON.stringify(server.requests.at(-1).messages).includes('first answer'));
});

test('a busy, a foreign or an already replaced session is refused and the live one kept', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const sessionStore = new MemorySessionStore();
  const session = agent.session(workspace, { sessionStore });
  const id = session.sessionId;

  const held = gate();
  server.script({ text: 'late answer', hold: held.promise });
  // The stream is admitted before its promise resolves.
  const stream = await session.stream('slow');
  const busy = await rejection(agent.replaceSessionAsync(session, { sessionStore }));
  assert.strictEqual(busy.message, `[NYX_CODE_ERROR:SESSION_BUSY] Session '${id}' already has an active operation`);
  held.open();
  await drain(stream);

  // A session of the same id on another agent is not this agent's session.
  const other = await Agent.create(server.config());
  t.after(() => other.close());
  const foreign = other.session(workspace, { sessionStore, sessionId: id });
  assert.strictEqual((await rejection(agent.replaceSessionAsync(foreign, { sessionStore }))).message, NOT_REPLACEABLE(id));

  // Started in one turn: exactly one wins. The other meets the first's
  // reservation or, when the first has already finished, the closed session.
  const outcomes = await Promise.allSettled([
    agent.replaceSessionAsync(session, { sessionStore }),
    agent.replaceSessionAsync(session, { sessionStore }),
  ]);
  assert.deepStrictEqual(outcomes.map((o) => o.status).sort(), ['fulfilled', 'rejected']);
  const winner = outcomes.find((o) => o.status === 'fulfilled').value;
  const lost = outcomes.find((o) => o.status === 'rejected').reason.message;
  assert.ok([NOT_REPLACEABLE(id), `[NYX_CODE_ERROR:SESSION_CLOSED] Session '${id}' is closed`].includes(lost), lost);
  assert.strictEqual(winner.history().at(-1).content[0].text, 'late answer');
  assert.deepStrictEqual(await agent.listSessions(), [id]);

  const closed = await rejection(agent.replaceSessionAsync(session, { sessionStore }));
  assert.strictEqual(closed.message, `[NYX_CODE_ERROR:SESSION_CLOSED] Session '${id}' is closed`);
  await agent.close();
  const agentClosed = await rejection(agent.replaceSessionAsync(winner, { sessionStore }));
  assert.strictEqual(agentClosed.message, "[NYX_CODE_ERROR:SESSION_CLOSED] Session '<agent-closed>' is closed");
});

test('replacement arguments are read at the call', async (t) => {
  const { agent, workspace } = await fixture(t);
  const session = agent.session(workspace);
  assert.throws(() => agent.replaceSessionAsync({}, {}), {
    message: 'Failed to recover `Session` type from napi value',
    code: 'InvalidArg',
  });
  // The options are required: undefined and null fail at the call, too.
  assert.throws(() => agent.replaceSessionAsync(session), { message: 'Expected an object, found undefined' });
  assert.throws(() => agent.replaceSessionAsync(session, null), { message: 'Expected an object, found null' });
  assert.deepStrictEqual(await agent.listSessions(), [session.sessionId]);
});
