// The peer of the fan-out benchmark: @openai/agents with its chat-completions
// model, one parent agent calling N child agents as tools in one turn, against
// the scripted chat server of run.mjs.
//
//   node bench/parallel_task/peer.mjs --base-url URL --children N --rounds R
//
// prints one line of JSON: {"children": children run, "us_per_child": CPU
// microseconds of this process per child over the measured rounds}.

import { Agent, OpenAIChatCompletionsModel, run, setTracingDisabled } from '@openai/agents';
import OpenAI from 'openai';

const options = { baseUrl: '', children: 32, rounds: 20 };
const argv = process.argv.slice(2);
for (let i = 0; i + 1 < argv.length; i += 2) {
  if (argv[i] === '--base-url') options.baseUrl = argv[i + 1];
  else if (argv[i] === '--children') options.children = Number(argv[i + 1]);
  else if (argv[i] === '--rounds') options.rounds = Number(argv[i + 1]);
  else throw new Error(`unknown argument ${argv[i]}`);
}
// Traces would be exported to the hosted platform: no part of a local run.
setTracingDisabled(true);

const client = new OpenAI({ baseURL: `${options.baseUrl}/v1`, apiKey: 'bench', maxRetries: 0 });
const model = new OpenAIChatCompletionsModel(client, 'bench-model');
const children = Array.from({ length: options.children }, (_, i) =>
  new Agent({ name: `child_${i + 1}`, instructions: 'You answer one delegated task.', model }).asTool({
    toolName: `child_${i + 1}`,
    toolDescription: 'Runs one delegated task.',
  }),
);
const parent = new Agent({
  name: 'parent',
  instructions: 'Fan the work out to every child at once.',
  model,
  tools: children,
  modelSettings: { parallelToolCalls: true },
});

async function round() {
  const result = await run(parent, 'Fan out to every child.', { maxTurns: 3 });
  if (result.finalOutput !== 'All children answered.') throw new Error(`answered ${result.finalOutput}`);
}

await round(); // connections and first compilation, not measured
const before = process.cpuUsage();
for (let r = 0; r < options.rounds; r++) await round();
const used = process.cpuUsage(before);
const total = options.children * options.rounds;
console.log(JSON.stringify({ children: total, us_per_child: (used.user + used.system) / total }));
