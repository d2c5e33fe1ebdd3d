// Peer (c) of the agent-loop benchmark: the ai package's generateText (or
// streamText with --stream) with tools, over @ai-sdk/openai's chat-completions
// model pointed at the scripted server; its tool "read" reads the turn's
// line from the workspace file with fs.readFileSync. See driver_run.mjs.

import { createOpenAI } from '@ai-sdk/openai';
import { generateText, stepCountIs, streamText, tool } from 'ai';
import { z } from 'zod';
import { instructions, measure, parseArgs, prompt, readDescription, readTool, turnsWorkspace } from './driver_run.mjs';

const options = parseArgs();
const workspace = turnsWorkspace(options.turns);
const read = readTool(workspace.dir);
const readParameters = z.object({ file_path: z.string(), offset: z.number(), limit: z.number() });
const provider = createOpenAI({ baseURL: `${options.baseUrl}/v1`, apiKey: 'bench' });
const request = {
  model: provider.chat('bench-model'),
  system: instructions,
  prompt,
  tools: {
    read: tool({
      description: readDescription,
      inputSchema: readParameters,
      execute: async (args) => read.execute(args),
    }),
  },
  // Every tool turn is a step, and the answer one more.
  stopWhen: stepCountIs(options.turns + 1),
  maxRetries: 0,
};

try {
  await measure(options.turns, read, async () => {
    if (!options.stream) return (await generateText(request)).text;
    let failure;
    const result = streamText({ ...request, onError: ({ error }) => { failure = error; } });
    for await (const part of result.fullStream) void part;
    if (failure) throw failure;
    return await result.text;
  });
} finally {
  workspace.remove();
}
