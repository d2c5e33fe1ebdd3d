// Peer (c) of the agent-loop benchmark: the ai package's generateText (or
// streamText with --stream) with tools, over @ai-sdk/openai's chat-completions
// model pointed at the scripted server. See driver_run.mjs.

import { createOpenAI } from '@ai-sdk/openai';
import { generateText, stepCountIs, streamText, tool } from 'ai';
import { z } from 'zod';
import { instructions, measure, noopDescription, noopTool, parseArgs, prompt } from './driver_run.mjs';

const options = parseArgs();
const noop = noopTool();
const provider = createOpenAI({ baseURL: `${options.baseUrl}/v1`, apiKey: 'bench' });
const request = {
  model: provider.chat('bench-model'),
  system: instructions,
  prompt,
  tools: {
    noop: tool({
      description: noopDescription,
      inputSchema: z.object({ turn: z.number() }),
      execute: async ({ turn }) => noop.execute(turn),
    }),
  },
  // Every tool turn is a step, and the answer one more.
  stopWhen: stepCountIs(options.turns + 1),
  maxRetries: 0,
};

await measure(options.turns, noop, async () => {
  if (!options.stream) return (await generateText(request)).text;
  let failure;
  const result = streamText({ ...request, onError: ({ error }) => { failure = error; } });
  for await (const part of result.fullStream) void part;
  if (failure) throw failure;
  return await result.text;
});
