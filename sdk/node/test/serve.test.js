'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { ServeHandle } = require('../index.js');
const { tempDir } = require('../test-support/temp_dir.js');
const { fixture, rejection, until } = require('../test-support/session_fixture.js');

// An agent directory with one schedule per [name, cron] pair.
function agentDir(t, schedules) {
  const dir = tempDir(t);
  fs.writeFileSync(path.join(dir, 'instructions.md'), 'You digest the news.\n');
  fs.mkdirSync(path.join(dir, 'schedules'));
  for (const [name, cron] of schedules) {
    fs.writeFileSync(path.join(dir, 'schedules', `${name}.md`), `---\ncron: '${cron}'\n---\nSummarise.\n`);
  }
  return dir;
}

test('serveAgentDir refuses a missing directory and wrong arguments; no handle can be made by hand', async (t) => {
  const { agent, workspace } = await fixture(t);
  const missing = path.join(workspace, 'nowhere');
  const e = await rejection(agent.serveAgentDir(missing, workspace));
  assert.strictEqual(e.message, `Failed to load agent dir: Context error: agent directory not found: ${missing}`);
  assert.strictEqual(e.code, 'GenericFailure');
  assert.throws(() => agent.serveAgentDir(5, workspace), { code: 'StringExpected' });
  assert.throws(() => agent.serveAgentDir(missing), { code: 'StringExpected' });
  assert.throws(() => new ServeHandle(), { message: 'Class contains no `constructor`, can not new it!' });
  const handle = await agent.serveAgentDir(agentDir(t, []), workspace, null);
  assert.throws(() => ServeHandle.prototype.isStopped.call({}), { code: 'InvalidArg' });
  assert.strictEqual(handle.isStopped(), false);
});

test('a handle stops only its own daemon, which then closes its sessions', async (t) => {
  const { agent, workspace } = await fixture(t);
  const first = await agent.serveAgentDir(agentDir(t, [['digest', '@yearly']]), workspace);
  const second = await agent.serveAgentDir(agentDir(t, [['report', '0 0 1 1 *']]), workspace, {});
  assert.ok(first instanceof ServeHandle);
  await until(async () => (await agent.listSessions()).length === 2);
  assert.deepStrictEqual(await agent.listSessions(), ['schedule:digest', 'schedule:report']);
  assert.strictEqual(first.isStopped(), false);

  assert.strictEqual(await first.stop(), undefined);
  assert.strictEqual(first.isStopped(), true);
  assert.strictEqual(await first.stop(), undefined);
  await until(async () => (await agent.listSessions()).length === 1);
  assert.deepStrictEqual(await agent.listSessions(), ['schedule:report']);
  assert.strictEqual(second.isStopped(), false);
  await second.stop();
  await until(async () => (await agent.listSessions()).length === 0);
});

test('a daemon that fails writes one line on standard error and leaves its handle unstopped', async (t) => {
  const { server, workspace } = await fixture(t);
  const dir = agentDir(t, [['good', '@daily'], ['bad', '61 * * * *']]);
  // The child stays up until killed and keeps telling the handle's state.
  const script = `
    const { Agent } = require(${JSON.stringify(path.join(__dirname, '..', 'index.js'))});
    (async () => {
      const agent = await Agent.create(${JSON.stringify(server.config())});
      const handle = await agent.serveAgentDir(${JSON.stringify(dir)}, ${JSON.stringify(workspace)});
      setInterval(() => process.stdout.write('stopped=' + handle.isStopped() + '\\n'), 20);
    })();`;
  const child = spawn(process.execPath, ['-e', script], { stdio: ['ignore', 'pipe', 'pipe'] });
  t.after(() => child.kill('SIGKILL'));
  let err = '';
  let out = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => (err += d));
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => (out += d));
  const line =
    "nyx-code: serve_agent_dir daemon exited with error: Context error: schedule 'bad' has an invalid cron " +
    "'61 * * * *': Invalid cron expression.\n";
  await until(() => err.includes(line));
  const seen = out.length;
  const after = await until(() => out.slice(seen).match(/stopped=(true|false)\n/));
  assert.strictEqual(after[1], 'false');
  assert.strictEqual(err.split(line).length, 2, err);
});
