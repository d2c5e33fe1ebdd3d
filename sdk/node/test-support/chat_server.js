'use strict';

// A scripted chat-completions server on loopback: each request to
// POST /v1/chat/completions takes the next scripted turn and answers it in
// the wire format (an event stream when the request asks for one, a JSON
// completion otherwise). A turn is { text } or { toolCalls: [{ id, name,
// arguments }] }, optionally { hold: promise } to answer only once the
// promise settles. The runtime's pre-analysis calls (a classification of
// the prompt) are answered with a plain, unplanned classification and are
// kept apart from the scripted turns, in `analyses`; so are the memory
// extraction calls after a run, answered with no memories, in `extractions`.
// Requests that run side by side can be answered by their content instead:
// `respond(request)` gives a turn, or undefined to take the next scripted one.
const http = require('node:http');

function chunk(delta, finishReason = null) {
  return {
    id: 'chatcmpl-scripted',
    object: 'chat.completion.chunk',
    created: 1700000000,
    model: 'gpt-4o',
    choices: [{ index: 0, delta, finish_reason: finishReason }],
  };
}

const USAGE = { prompt_tokens: 10, completion_tokens: 2, total_tokens: 12 };

function streamBody(turn) {
  const events = [chunk({ role: 'assistant', content: '' })];
  if (turn.toolCalls) {
    turn.toolCalls.forEach((call, index) => {
      events.push(
        chunk({
          tool_calls: [
            { index, id: call.id, type: 'function', function: { name: call.name, arguments: JSON.stringify(call.arguments) } },
          ],
        }),
      );
    });
    events.push(chunk({}, 'tool_calls'));
  } else {
    for (const piece of turn.pieces ?? [turn.text]) events.push(chunk({ content: piece }));
    events.push(chunk({}, 'stop'));
  }
  events.push({ ...chunk({}), choices: [], usage: USAGE });
  return events.map((e) => `data: ${JSON.stringify(e)}\n\n`).join('') + 'data: [DONE]\n\n';
}

function completionBody(turn) {
  const message = { role: 'assistant', content: turn.toolCalls ? null : turn.text };
  if (turn.toolCalls) {
    message.tool_calls = turn.toolCalls.map((call) => ({
      id: call.id,
      type: 'function',
      function: { name: call.name, arguments: JSON.stringify(call.arguments) },
    }));
  }
  return {
    id: 'chatcmpl-scripted',
    object: 'chat.completion',
    created: 1700000000,
    model: 'gpt-4o',
    choices: [{ index: 0, message, finish_reason: turn.toolCalls ? 'tool_calls' : 'stop' }],
    usage: USAGE,
  };
}

// The text of the request's last user message.
function lastUserText(request) {
  const user = [...request.messages].reverse().find((m) => m.role === 'user');
  return typeof user?.content === 'string' ? user.content : '';
}

function isPreAnalysis(request) {
  const first = request.messages?.[0];
  return first?.role === 'system' && String(first.content).startsWith('You are a pre-analysis assistant.');
}

function isMemoryExtraction(request) {
  const first = request.messages?.[0];
  return first?.role === 'system' && String(first.content).startsWith('You extract durable, reusable memory');
}

function classification(request) {
  const text = lastUserText(request);
  return {
    intent: 'GeneralPurpose',
    requires_planning: false,
    goal: { description: text, success_criteria: [] },
    execution_plan: { complexity: 'Simple', steps: [], required_tools: [] },
    optimized_input: text,
  };
}

class ChatServer {
  constructor() {
    this.turns = [];
    this.requests = [];
    this.analyses = [];
    this.extractions = [];
    this.respond = null;
    this.server = http.createServer((req, res) => this.handle(req, res));
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    return this;
  }

  get baseUrl() {
    return `http://127.0.0.1:${this.server.address().port}/v1`;
  }

  // An agent configuration whose default model is served here.
  config() {
    return (
      'default_model = "openai/gpt-4o"\n' +
      `providers "openai" {\n  api_key = "sk-test"\n  base_url = "${this.baseUrl}"\n  models "gpt-4o" {}\n}\n`
    );
  }

  script(...turns) {
    this.turns.push(...turns);
  }

  handle(req, res) {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      if (req.method !== 'POST' || !req.url.endsWith('/chat/completions')) {
        res.writeHead(404).end();
        return;
      }
      const request = JSON.parse(body);
      if (isPreAnalysis(request)) {
        this.analyses.push(request);
        this.answer(res, request, { text: JSON.stringify(classification(request)) });
        return;
      }
      if (isMemoryExtraction(request)) {
        this.extractions.push(request);
        this.answer(res, request, { text: '{"items":[]}' });
        return;
      }
      this.requests.push(request);
      const turn = this.respond?.(request) ?? this.turns.shift();
      if (!turn) {
        // A client error, so the runtime does not retry it.
        res.writeHead(400, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: { message: 'no scripted turn left', type: 'invalid_request_error' } }));
        return;
      }
      if (turn.hold) await turn.hold;
      this.answer(res, request, turn);
    });
  }

  answer(res, request, turn) {
    if (request.stream) {
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      res.end(streamBody(turn));
    } else {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(completionBody(turn)));
    }
  }

  async stop() {
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }
}

// A promise with its resolve function, to hold a turn.
function gate() {
  let open;
  const promise = new Promise((resolve) => (open = resolve));
  return { promise, open };
}

module.exports = { ChatServer, gate, lastUserText };
