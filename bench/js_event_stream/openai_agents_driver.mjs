// Peer of the event-stream benchmark: a streamed run of the @openai/agents
// runner with its chat-completions model, pointed at the server. See
// stream_driver.mjs.

import { Agent, OpenAIChatCompletionsModel, run, setTracingDisabled } from '@openai/agents';
import OpenAI from 'openai';
import { instructions, measure, parseArgs, prompt } from './stream_driver.mjs';

const options = parseArgs();
// Traces would be exported to the hosted platform: no part of a local run.
setTracingDisabled(true);
const client = new OpenAI({ baseURL: `${options.baseUrl}/v1`, apiKey: 'bench', maxRetries: 0 });
const agent = new Agent({ name: 'bench', instructions, model: new OpenAIChatCompletionsModel(client, 'bench-model') });
let result;
await measure(
  options,
  async () => (result = await run(agent, prompt, { stream: true })),
  (event) => event.type === 'raw_model_stream_event' && event.data?.type === 'output_text_delta',
);
await result.completed;
