// What every Node driver of the agent-loop benchmark shares: its command line,
// the CPU window around the conversation, and the line it reports.
//
//   node <driver>.mjs --base-url URL --turns N [--stream]
// prints one line of JSON: {"turns": tool calls run, "us_per_turn": CPU
// microseconds of this process per turn over the conversation, "answer": text}

export const prompt = 'Call the tool noop with {"turn": n} for n = 1, 2, ... until told to stop, then answer.';
export const instructions = 'You drive a scripted benchmark conversation.';
export const noopDescription = 'Does nothing; returns "ok <turn>".';

export function parseArgs(argv = process.argv.slice(2)) {
  const options = { baseUrl: '', turns: 0, stream: false };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--base-url') options.baseUrl = argv[++i];
    else if (argv[i] === '--turns') options.turns = Number(argv[++i]);
    else if (argv[i] === '--stream') options.stream = true;
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!options.baseUrl || !Number.isInteger(options.turns) || options.turns <= 0) {
    throw new Error('usage: --base-url URL --turns N [--stream]');
  }
  return options;
}

// Counts the tool's runs, so a driver that stops early shows it.
export function noopTool() {
  const state = { runs: 0 };
  state.execute = (turn) => {
    state.runs += 1;
    return `ok ${turn}`;
  };
  return state;
}

// Runs `conversation` (which resolves to the final text) and prints the report.
// Only the conversation is measured: not Node's start, the imports or building
// the client.
export async function measure(turns, tool, conversation) {
  const before = process.cpuUsage();
  const answer = await conversation();
  const used = process.cpuUsage(before);
  const cpuUs = used.user + used.system;
  console.log(JSON.stringify({ turns: tool.runs, us_per_turn: cpuUs / turns, answer }));
}
