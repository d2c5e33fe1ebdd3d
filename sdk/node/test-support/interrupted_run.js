'use strict';

// The child side of the resume test: opens a session over a file store,
// saves it, starts a send and reports the run's id, then waits to be killed.
// Arguments: the agent configuration text, the store directory, the workspace.
const { Agent, FileSessionStore } = require('../index.js');

const [config, storeDir, workspace] = process.argv.slice(2);

(async () => {
  const agent = await Agent.create(config);
  const session = await agent.sessionAsync(workspace, {
    sessionStore: new FileSessionStore(storeDir),
    permissionPolicy: { allow: ['bash'], defaultDecision: 'deny' },
  });
  await session.save();
  session.send('append a line to effects.log').catch(() => {});
  let run = null;
  while (!run) {
    await new Promise((resolve) => setImmediate(resolve));
    run = await session.currentRun();
  }
  process.stdout.write(JSON.stringify({ sessionId: session.sessionId, runId: run.id }) + '\n');
  // Stays up, whatever holds the event loop, until the parent kills it.
  setInterval(() => {}, 1 << 30);
})();
