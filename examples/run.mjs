// Runs one prompt on the current directory against an OpenAI-compatible
// endpoint and prints the streamed events, then the answer.
//
//   OPENAI_API_KEY=... [OPENAI_BASE_URL=...] [OPENAI_MODEL=...] node examples/run.mjs "What is in this directory?"
//
// The session may only read (read, ls, glob, grep); every other tool call is
// refused by its permission policy.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { Agent } = require('../sdk/node/index.js');

const prompt = process.argv.slice(2).join(' ');
const apiKey = process.env.OPENAI_API_KEY;
const baseUrl = process.env.OPENAI_BASE_URL;
if (!apiKey && !baseUrl) {
  console.error('No endpoint configured: set OPENAI_API_KEY (and OPENAI_BASE_URL for an endpoint other than api.openai.com; OPENAI_MODEL to pick the model).');
  process.exit(2);
}
if (!prompt) {
  console.error('usage: node examples/run.mjs "<prompt>"');
  process.exit(2);
}
const model = process.env.OPENAI_MODEL || 'gpt-4o-mini';

const config = [
  `default_model = ${JSON.stringify(`openai/${model}`)}`,
  'providers "openai" {',
  `  api_key = ${JSON.stringify(apiKey || 'none')}`,
  baseUrl ? `  base_url = ${JSON.stringify(baseUrl)}` : '',
  `  models ${JSON.stringify(model)} {}`,
  '}',
].join('\n');

const agent = await Agent.create(config);
try {
  const session = await agent.sessionAsync(process.cwd(), {
    permissionPolicy: { allow: ['read', 'ls', 'glob', 'grep'], defaultDecision: 'deny' },
  });
  let answer = '';
  for await (const event of await session.stream(prompt)) {
    if (event.type === 'text_delta') process.stdout.write(event.text);
    else if (event.type === 'tool_start') console.error(`\n[tool ${event.toolName}]`);
    else if (event.type === 'tool_end') console.error(`[tool ${event.toolName} done, exit ${event.exitCode ?? '-'}]`);
    else if (event.type === 'error') console.error(`\n[error] ${event.error}`);
    else if (event.type === 'agent_end') answer = event.text ?? '';
  }
  console.log(`\n\nAnswer: ${answer}`);
} finally {
  await agent.close();
}
