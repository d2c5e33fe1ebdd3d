// Peer (b) of the agent-loop benchmark: the @openai/agents runner with its
// chat-completions model, pointed at the scripted server. See driver_run.mjs.

import { Agent, OpenAIChatCompletionsModel, run, setTracingDisabled, tool } from '@openai/agents';
import OpenAI from 'openai';
import { z } from 'zod';
import { instructions, measure, noopDescription, noopTool, parseArgs, prompt } from './driver_run.mjs';

const options = parseArgs();
// Traces would be exported to the hosted platform: no part of a local loop.
setTracingDisabled(true);

const noop = noopTool();
const client = new OpenAI({ baseURL: `${options.baseUrl}/v1`, apiKey: 'bench', maxRetries: 0 });
const agent = new Agent({
  name: 'bench',
  instructions,
  model: new OpenAIChatCompletionsModel(client, 'bench-model'),
  tools: [
    tool({
      name: 'noop',
      description: noopDescription,
      parameters: z.object({ turn: z.number() }),
      execute: async ({ turn }) => noop.execute(turn),
    }),
  ],
});

await measure(options.turns, noop, async () => {
  const maxTurns = options.turns + 1;
  if (!options.stream) return (await run(agent, prompt, { maxTurns })).finalOutput;
  const result = await run(agent, prompt, { maxTurns, stream: true });
  for await (const event of result) void event;
  await result.completed;
  return result.finalOutput;
});
