'use strict';

// The dynamic_workflow tool, added by the host and called by the scripted
// model: the run's history stays in the workspace.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { fixture } = require('../test-support/session_fixture.js');

const SOURCE = `async function run(ctx, inputs) {
  if (inputs.kind === 'step') return inputs.input.n * 2;
  if ('s' in inputs.step_outputs) return {type: 'complete', output: inputs.step_outputs.s};
  return {type: 'schedule_step', step_id: 's', step_name: 'double', input: {n: 21}};
}`;

test('the host adds the dynamic workflow tool, which keeps its run in the workspace', async (t) => {
  const { server, agent, workspace } = await fixture(t);
  const session = await agent.sessionAsync(workspace, {
    permissionPolicy: { allow: ['dynamic_workflow', 'program'], defaultDecision: 'deny' },
  });
  session.registerDynamicWorkflowRuntime();
  server.script(
    { toolCalls: [{ id: 'w1', name: 'dynamic_workflow', arguments: { source: SOURCE, run_id: 'js-run' } }] },
    { text: 'done' },
  );
  assert.strictEqual((await session.send('run it')).text, 'done');
  const toolMessage = server.requests.at(-1).messages.find((m) => m.role === 'tool');
  assert.strictEqual(toolMessage.content, '42');
  assert.ok(fs.statSync(path.join(workspace, '.nyx', 'workflow', 'js-run.jsonl')).isFile());

  session.close();
  assert.throws(() => session.registerDynamicWorkflowRuntime(), /SESSION_CLOSED/);
});
