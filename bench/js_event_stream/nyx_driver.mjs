// Ours in the event-stream benchmark: `for await` over session.stream(prompt)
// of the Node module. See stream_driver.mjs.

import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { instructions, measure, parseArgs, prompt } from './stream_driver.mjs';

const { Agent } = createRequire(import.meta.url)('../../sdk/node/index.js');

const options = parseArgs();
const config =
  'default_model = "openai/bench-model"\n' +
  `providers "openai" {\n  api_key = "bench"\n  base_url = "${options.baseUrl}/v1"\n  models "bench-model" {}\n}\n`;
const agent = await Agent.create(config);
const workspace = mkdtempSync(join(tmpdir(), 'js-event-stream-'));
try {
  const session = await agent.sessionAsync(workspace, { role: instructions });
  await measure(options, () => session.stream(prompt), (event) => event.type === 'text_delta');
} finally {
  await agent.close();
  rmSync(workspace, { recursive: true, force: true });
}
