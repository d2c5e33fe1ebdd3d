'use strict';

// A Worker with its own agent and session whose pre_tool_use hook never
// answers: the parent terminates the Worker while the hook is waited for.
const { parentPort, workerData } = require('node:worker_threads');
const { Agent } = require('../index.js');

(async () => {
  const agent = await Agent.create(workerData.config);
  const session = await agent.sessionAsync(workerData.workspace, {
    permissionPolicy: { allow: ['bash'], defaultDecision: 'deny' },
  });
  session.registerHook('stuck', 'pre_tool_use', null, null, () => {
    parentPort.postMessage('in hook');
    for (;;);
  });
  session.send('run bash twice').catch(() => {});
})();
