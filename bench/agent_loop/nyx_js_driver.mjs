// Our loop driven from JavaScript in the agent-loop benchmark: a session of the
// Node module (`Agent.create` with a configuration naming the scripted server,
// the built-in tool "read" allowed), `for await` over session.stream(prompt).
// Each turn reads line t of "turns.txt", which holds "ok t", as the peers'
// own "read" does. See driver_run.mjs.

import { createRequire } from 'node:module';
import { instructions, measure, parseArgs, prompt, turnsWorkspace } from './driver_run.mjs';

const { Agent } = createRequire(import.meta.url)('../../sdk/node/index.js');

const options = parseArgs();
const config =
  'default_model = "openai/bench-model"\n' +
  `providers "openai" {\n  api_key = "bench"\n  base_url = "${options.baseUrl}/v1"\n  models "bench-model" {}\n}\n` +
  // The peers keep no memory: no extraction call after a run.
  'memory {\n  llm_extraction = false\n}\n';
const workspace = turnsWorkspace(options.turns);

const agent = await Agent.create(config);
try {
  const session = await agent.sessionAsync(workspace.dir, {
    role: instructions,
    maxToolRounds: options.turns + 1,
    permissionPolicy: { allow: ['read'], defaultDecision: 'deny' },
  });
  const reads = { runs: 0 };
  await measure(options.turns, reads, async () => {
    let answer;
    for await (const event of await session.stream(prompt)) {
      if (event.type === 'tool_end' && event.toolName === 'read') reads.runs += 1;
      else if (event.type === 'agent_end') answer = event.text;
      else if (event.type === 'error') throw new Error(`the run failed: ${JSON.stringify(event)}`);
    }
    return answer;
  });
} finally {
  await agent.close();
  workspace.remove();
}
