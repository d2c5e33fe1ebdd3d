'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { Agent, Session } = require('../index.js');
const { tempDir } = require('../test-support/temp_dir.js');
const { rejection } = require('../test-support/session_fixture.js');

const CONFIG = 'default_model = "openai/gpt-4o"\nproviders "openai" {\n  api_key = "sk-test"\n  models "gpt-4o" {}\n}\n';
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

test('neither class can be constructed from JavaScript', () => {
  for (const Class of [Agent, Session]) {
    assert.throws(() => new Class(), { message: 'Class contains no `constructor`, can not new it!' });
  }
  assert.throws(() => Agent.create(5), { code: 'StringExpected' });
});

test('configuration sources: paths by extension, text otherwise', async (t) => {
  const home = tempDir(t);
  fs.writeFileSync(path.join(home, 'agent.qon'), CONFIG);
  fs.writeFileSync(path.join(home, 'a.QON'), CONFIG);
  const saved = { HOME: process.env.HOME, USERPROFILE: process.env.USERPROFILE };
  t.after(() => Object.assign(process.env, saved));
  process.env.HOME = home;

  const agent = await Agent.create('~/agent.qon');
  assert.strictEqual(agent.isClosed(), false);
  const cases = [
    ['x.hcl', '[NYX_CODE_ERROR:CONFIG_ERROR] Config error: HCL config files are not supported in 2.0; rename the file to .qon'],
    ['x.json', '[NYX_CODE_ERROR:CONFIG_ERROR] Config error: JSON config files are not supported; use .qon'],
    ['  {"a":1}', '[NYX_CODE_ERROR:CONFIG_ERROR] Config error: JSON config is not supported; use QON-compatible .qon config'],
    ['~/missing.qon', `[NYX_CODE_ERROR:CONFIG_ERROR] Config error: Config file not found: ${home}/missing.qon`],
  ];
  for (const [source, message] of cases) {
    const e = await rejection(Agent.create(source));
    assert.strictEqual(e.message, message, source);
    assert.strictEqual(e.code, 'GenericFailure');
  }
  // Only a lower-case "qon" names a file: "a.QON" is configuration text (an
  // empty block), so the agent has no model of the file's.
  const upper = await Agent.create('a.QON');
  assert.throws(() => upper.session(home), /^Error: \[NYX_CODE_ERROR:SESSION_CONFIGURATION_ERROR\]/);
  const bad = await rejection(Agent.create('x = ]'));
  assert.match(bad.message, /^\[NYX_CODE_ERROR:INTERNAL_ERROR\] Failed to parse config as QON string: /);

  delete process.env.HOME;
  delete process.env.USERPROFILE;
  const unexpanded = await rejection(Agent.create('~/agent.qon'));
  assert.strictEqual(unexpanded.message, '[NYX_CODE_ERROR:CONFIG_ERROR] Config error: Config file not found: ~/agent.qon');
});

test('sessions are listed, closed by id, and refused once the agent is closed', async (t) => {
  const workspace = tempDir(t);
  const agent = await Agent.create(CONFIG);
  const first = agent.session(workspace);
  const second = await agent.sessionAsync(workspace, undefined);
  assert.ok(first instanceof Session);
  assert.match(first.sessionId, UUID_V4);
  assert.notStrictEqual(first.sessionId, second.sessionId);
  assert.strictEqual(first.workspace, workspace);
  for (const key of ['tenantId', 'principal', 'agentTemplateId', 'correlationId', 'initWarning']) {
    assert.strictEqual(first[key], null, key);
  }
  assert.strictEqual(Reflect.set(first, 'sessionId', 'changed'), false);
  assert.match(first.sessionId, UUID_V4);
  assert.deepStrictEqual(await agent.listSessions(), [first.sessionId, second.sessionId].sort());

  assert.strictEqual(await agent.closeSession(first.sessionId), true);
  assert.strictEqual(first.isClosed(), true);
  assert.strictEqual(await agent.closeSession(first.sessionId), false);
  assert.strictEqual(await agent.closeSession('nobody'), false);
  assert.deepStrictEqual(await agent.listSessions(), [second.sessionId]);

  await Promise.all([agent.close(), agent.close()]);
  assert.strictEqual(agent.isClosed(), true);
  assert.strictEqual(second.isClosed(), true);
  const closed = '[NYX_CODE_ERROR:SESSION_CLOSED] Session \'<agent-closed>\' is closed';
  assert.strictEqual((await rejection(agent.sessionAsync(workspace))).message, closed);
  assert.throws(() => agent.session(workspace), { message: closed });
  assert.deepStrictEqual(await agent.listSessions(), []);
});

test('a method called on another object is refused', async () => {
  const agent = await Agent.create(CONFIG);
  assert.throws(() => Agent.prototype.isClosed.call({}), {
    message: 'Failed to unwrap exclusive reference of `Agent` type from napi value',
  });
  assert.throws(() => Object.getOwnPropertyDescriptor(Session.prototype, 'sessionId').get.call(agent), {
    message: 'Failed to unwrap exclusive reference of `Session` type from napi value',
  });
  await agent.close();
});

test('sessionForAgent looks the name up among the built-in agents and the directories', async (t) => {
  const workspace = tempDir(t);
  const agents = tempDir(t);
  fs.writeFileSync(
    path.join(agents, 'reviewer.md'),
    '---\nname: my-reviewer\ndescription: Reviews code\n---\nYou review code.\n',
  );
  const agent = await Agent.create(CONFIG);
  const session = agent.sessionForAgent(workspace, 'my-reviewer', [agents]);
  assert.ok(session instanceof Session);
  assert.throws(() => agent.sessionForAgent(workspace, 'Nobody Here'), { message: "agent 'Nobody Here' not found" });
  const e = await rejection(agent.sessionForAgentAsync(workspace, 'nobody'));
  assert.strictEqual(e.message, "agent 'nobody' not found");
  await agent.close();
});

test('the agent-wide MCP servers: an unreachable one is skipped, idle ones are disconnected', async (t) => {
  const server = path.join(__dirname, '..', '..', '..', 'testing', 'mcp', 'fixture_server.mjs');
  const config =
    CONFIG +
    `mcp_servers "broken" {\n  transport = "stdio"\n  command = "${path.join(tempDir(t), 'no-such-program')}"\n}\n` +
    `mcp_servers "fixture" {\n  transport = "stdio"\n  command = "${process.execPath}"\n  args = ["${server}", "stdio"]\n}\n` +
    'mcp_servers "off" {\n  enabled = false\n  transport = "stdio"\n  command = "false"\n}\n';
  const agent = await Agent.create(config);
  assert.strictEqual(await agent.refreshMcpTools(), undefined);
  // Idle means last used before now, to the millisecond: let the clock pass
  // the refresh's use.
  const used = Date.now();
  while (Date.now() <= used);
  assert.deepStrictEqual(await agent.disconnectIdleMcp(-5), ['fixture']);
  assert.deepStrictEqual(await agent.disconnectIdleMcp(0), []);
  await agent.close();

  const plain = await Agent.create(CONFIG);
  assert.strictEqual(await plain.refreshMcpTools(), undefined);
  assert.deepStrictEqual(await plain.disconnectIdleMcp(1000), []);
  assert.throws(() => plain.disconnectIdleMcp('soon'), { code: 'NumberExpected' });
  await plain.close();
});
