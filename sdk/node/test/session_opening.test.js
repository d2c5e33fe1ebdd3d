'use strict';

// Opening sessions with options: ids, worker specs, stores and providers as
// a host passes them.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { MemorySessionStore, FileSessionStore, LocalWorkspaceBackend } = require('../index.js');
const { fixture, rejection } = require('../test-support/session_fixture.js');
const { tempDir } = require('../test-support/temp_dir.js');

const taken = (id) =>
  `[NYX_CODE_ERROR:SESSION_CONFIGURATION_ERROR] Invalid session configuration for 'session_id': session '${id}' is already live or being built`;

test('a session id is held by one session at a time', async (t) => {
  const { agent, workspace } = await fixture(t);
  const first = agent.session(workspace, { sessionId: 's1', tenantId: 'acme', principal: 'ana' });
  assert.deepStrictEqual([first.sessionId, first.tenantId, first.principal, first.correlationId], ['s1', 'acme', 'ana', null]);
  assert.throws(() => agent.session(workspace, { sessionId: 's1' }), { message: taken('s1') });

  const racing = await Promise.allSettled([
    agent.sessionAsync(workspace, { sessionId: 's2' }),
    agent.sessionAsync(workspace, { sessionId: 's2' }),
  ]);
  assert.deepStrictEqual(racing.map((r) => r.status).sort(), ['fulfilled', 'rejected']);
  assert.strictEqual(racing.find((r) => r.status === 'rejected').reason.message, taken('s2'));

  assert.strictEqual(await agent.closeSession('s1'), true);
  assert.strictEqual(agent.session(workspace, { sessionId: 's1' }).sessionId, 's1');
  const blank = await rejection(agent.sessionAsync(workspace, { sessionId: '  ' }));
  assert.match(blank.message, /'session_id': must not be empty or whitespace$/);
  assert.strictEqual(agent.session(workspace, { sessionId: 's3' }).sessionId, 's3');
});

test('option failures: read errors are thrown at the call, conversion errors reject the async forms', async (t) => {
  const { agent, workspace } = await fixture(t);
  assert.throws(() => agent.sessionAsync(workspace, { model: null }), / on SessionOptions\.model$/);
  assert.throws(() => agent.session(workspace, { sessionStore: { dir: '/x' } }), {
    message: 'Missing field `backend` on SessionOptions.sessionStore',
  });
  const cases = [
    [{ planningMode: 'sometimes' }, "Invalid planningMode 'sometimes'. Must be: auto, enabled, or disabled"],
    [{ sessionStore: { backend: 'memory' } }, 'MemorySessionStore identity is missing; pass the original MemorySessionStore instance'],
    [
      { sessionStore: { backend: 'memory', instanceId: 'gone' } },
      'MemorySessionStore identity is invalid or expired; pass the original MemorySessionStore instance',
    ],
    [{ workspaceBackend: { kind: 'Local', root: workspace } }, "Unsupported workspace backend kind 'Local'"],
    [{ workspaceBackend: { kind: 'local' } }, 'LocalWorkspaceBackend requires a root path'],
    [
      { remoteGit: { baseUrl: 'http://127.0.0.1:1', repoId: 'r' } },
      'remoteGit requires workspaceBackend to be set; pass a LocalWorkspaceBackend or S3WorkspaceBackend alongside it',
    ],
  ];
  for (const [options, message] of cases) {
    assert.throws(() => agent.session(workspace, options), { message }, JSON.stringify(options));
    const e = await rejection(agent.sessionAsync(workspace, options));
    assert.strictEqual(e.message, message);
    assert.strictEqual(e.code, 'GenericFailure');
  }
  assert.deepStrictEqual(await agent.listSessions(), []);
  const zero = await rejection(agent.sessionAsync(workspace, { toolTimeoutMs: 0.5 }));
  assert.match(zero.message, /'tool_timeout_ms': must be greater than zero$/);
});

test('providers as class instances and as plain objects', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const store = new MemorySessionStore();
  const backend = new LocalWorkspaceBackend(workspace);
  // The backend is the workspace, not the directory named; memory still goes
  // below the latter, so it lies where the test may write.
  const elsewhere = path.join(tempDir(t), 'elsewhere');
  const session = agent.session(elsewhere, { sessionStore: store, workspaceBackend: backend, sessionId: 'kept', autoSave: true });
  server.script({ text: 'noted' });
  await session.send('remember this');
  await agent.closeSession('kept');

  const fileDir = tempDir(t);
  assert.throws(() => agent.resumeSession('kept', { sessionStore: new FileSessionStore(fileDir) }), /Session not found: kept/);
  // A plain object with the store's id selects the same store.
  const resumed = await agent.resumeSessionAsync('kept', { sessionStore: { backend: 'memory', instanceId: store.instanceId } });
  assert.strictEqual(resumed.history().length, session.history().length);
  assert.ok(resumed.history().length >= 2);
});

test('resuming needs a session store; worker specs are checked before any id is taken', async (t) => {
  const { agent, workspace } = await fixture(t);
  const noStore = await rejection(agent.resumeSessionAsync('r1', {}));
  assert.match(noStore.message, /'session_store': resume_session requires a configured session store$/);
  assert.throws(() => agent.resumeSession('r1'), { code: 'ObjectExpected' });
  assert.strictEqual(agent.session(workspace, { sessionId: 'r1' }).sessionId, 'r1');

  const blank = { name: 'w', description: '  ' };
  assert.throws(() => agent.sessionForWorker(workspace, blank), { message: 'worker agent description is required' });
  const e = await rejection(agent.sessionForWorkerAsync(workspace, blank, { sessionId: 'w1' }));
  assert.strictEqual(e.message, 'worker agent description is required');
  assert.throws(() => agent.sessionForWorker(workspace, { name: 'w' }), { message: 'Missing field `description`' });
  const worker = await agent.sessionForWorkerAsync(workspace, { name: 'w', description: 'helps', kind: 'Explore' }, { sessionId: 'w1' });
  assert.strictEqual(worker.sessionId, 'w1');
});
