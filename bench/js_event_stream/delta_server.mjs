// The model of the event-stream benchmark: a chat-completions server in a
// process of its own that answers every run with N text deltas, streamed.
//
//   node bench/js_event_stream/delta_server.mjs --deltas N
//
// prints its base URL ("http://127.0.0.1:PORT") on one line, then serves until
// its standard input closes. POST /v1/chat/completions: a pre-analysis call
// (system message "You are a pre-analysis assistant. ...") gets a plain
// classification; any other call gets the deltas "w1 ", "w2 ", ... and a stop.
// The stream is built once and written in large slices, so the server is never
// what a client waits for. GET /progress tells how far the last stream is:
// {"sent": bytes handed to the socket, "total": bytes, "finished": bool}.

import { createServer } from 'node:http';
import { createInterface } from 'node:readline';

let deltas = 100_000;
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  if (argv[i] === '--deltas') deltas = Number(argv[++i]);
  else throw new Error(`unknown argument ${argv[i]}`);
}

const head = { id: 'chatcmpl-bench', object: 'chat.completion.chunk', created: 1738960030, model: 'bench-model' };
const event = (delta, finishReason = null, usage = null) =>
  `data: ${JSON.stringify({ ...head, choices: [{ index: 0, delta, logprobs: null, finish_reason: finishReason }], usage })}\n\n`;

function deltaStream() {
  const parts = [event({ role: 'assistant', content: '' })];
  for (let i = 1; i <= deltas; i++) parts.push(event({ content: `w${i} ` }));
  parts.push(event({}, 'stop'));
  parts.push(
    `data: ${JSON.stringify({ ...head, choices: [], usage: { prompt_tokens: 20, completion_tokens: deltas, total_tokens: deltas + 20 } })}\n\n`,
  );
  parts.push('data: [DONE]\n\n');
  return Buffer.from(parts.join(''));
}
const body = deltaStream();
const slice = 64 * 1024;

function classification(request) {
  const user = [...request.messages].reverse().find((m) => m.role === 'user');
  const text = typeof user?.content === 'string' ? user.content : '';
  return JSON.stringify({
    intent: 'GeneralPurpose',
    requires_planning: false,
    goal: { description: text, success_criteria: [] },
    execution_plan: { complexity: 'Simple', steps: [], required_tools: [] },
    optimized_input: text,
  });
}

function answerText(res, request, text) {
  if (request.stream) {
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    res.end(event({ role: 'assistant', content: text }) + event({}, 'stop') + 'data: [DONE]\n\n');
    return;
  }
  const message = { role: 'assistant', content: text, refusal: null };
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end(
    JSON.stringify({
      ...head,
      object: 'chat.completion',
      choices: [{ index: 0, message, logprobs: null, finish_reason: 'stop' }],
      usage: { prompt_tokens: 20, completion_tokens: 8, total_tokens: 28 },
    }),
  );
}

const progress = { sent: 0, total: body.length, finished: false };

// Writes the slices as fast as the socket takes them.
function streamDeltas(res) {
  progress.sent = 0;
  progress.finished = false;
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  const more = () => {
    while (progress.sent < body.length) {
      const end = Math.min(progress.sent + slice, body.length);
      const room = res.write(body.subarray(progress.sent, end));
      progress.sent = end;
      if (!room) {
        res.once('drain', more);
        return;
      }
    }
    res.end(() => (progress.finished = true));
  };
  more();
}

const server = createServer((req, res) => {
  if (req.method === 'GET' && req.url === '/progress') {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(progress));
    return;
  }
  let text = '';
  req.setEncoding('utf8');
  req.on('data', (d) => (text += d));
  req.on('end', () => {
    if (req.method !== 'POST' || !req.url.endsWith('/chat/completions')) {
      res.writeHead(404).end();
      return;
    }
    const request = JSON.parse(text);
    const first = request.messages?.[0];
    if (first?.role === 'system' && String(first.content).startsWith('You are a pre-analysis assistant.')) {
      answerText(res, request, classification(request));
      return;
    }
    if (!request.stream) {
      res.writeHead(400, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ error: { message: 'this server only streams', type: 'invalid_request_error' } }));
      return;
    }
    streamDeltas(res);
  });
});
server.listen(0, '127.0.0.1', () => console.log(`http://127.0.0.1:${server.address().port}`));
createInterface({ input: process.stdin }).on('close', () => {
  server.closeAllConnections();
  server.close();
});
