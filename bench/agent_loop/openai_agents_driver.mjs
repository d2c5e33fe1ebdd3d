// Peer (b) of the agent-loop benchmark: the @openai/agents runner with its
// chat-completions model, pointed at the scripted server; its tool "read" reads
// the turn's line from the workspace file with fs.readFileSync. See driver_run.mjs.

import { Agent, OpenAIChatCompletionsModel, run, setTracingDisabled, tool } from '@openai/agents';
import OpenAI from 'openai';
import { z } from 'zod';
import { instructions, measure, parseArgs, prompt, readDescription, readTool, turnsWorkspace } from './driver_run.mjs';

const options = parseArgs();
// Traces would be exported to the hosted platform: no part of a local loop.
setTracingDisabled(true);

const workspace = turnsWorkspace(options.turns);
const read = readTool(workspace.dir);
const readParameters = z.object({ file_path: z.string(), offset: z.number(), limit: z.number() });
const client = new OpenAI({ baseURL: `${options.baseUrl}/v1`, apiKey: 'bench', maxRetries: 0 });
const agent = new Agent({
  name: 'bench',
  instructions,
  model: new OpenAIChatCompletionsModel(client, 'bench-model'),
  tools: [
    tool({
      name: 'read',
      description: readDescription,
      parameters: readParameters,
      execute: async (args) => read.execute(args),
    }),
  ],
});

try {
  await measure(options.turns, read, async () => {
    const maxTurns = options.turns + 1;
    if (!options.stream) return (await run(agent, prompt, { maxTurns })).finalOutput;
    const result = await run(agent, prompt, { maxTurns, stream: true });
    for await (const event of result) void event;
    await result.completed;
    return result.finalOutput;
  });
} finally {
  workspace.remove();
}
