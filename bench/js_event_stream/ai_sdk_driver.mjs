// Peer of the event-stream benchmark: the ai package's streamText, read
// through fullStream, over @ai-sdk/openai's chat-completions model pointed at
// the server. See stream_driver.mjs.

import { createOpenAI } from '@ai-sdk/openai';
import { streamText } from 'ai';
import { instructions, measure, parseArgs, prompt } from './stream_driver.mjs';

const options = parseArgs();
const provider = createOpenAI({ baseURL: `${options.baseUrl}/v1`, apiKey: 'bench' });
let failure;
await measure(
  options,
  async () =>
    streamText({
      model: provider.chat('bench-model'),
      system: instructions,
      prompt,
      maxRetries: 0,
      onError: ({ error }) => {
        failure = error;
      },
    }).fullStream,
  (part) => part.type === 'text-delta',
);
if (failure) throw failure;
