'use strict';

// The scripted server is checked against the npm client of the wire format,
// so the runtime's tests talk to a faithful peer.
const test = require('node:test');
const assert = require('node:assert');
const OpenAI = require('openai');
const { ChatServer } = require('../test-support/chat_server.js');

test('the scripted server speaks the chat-completions format, streamed and whole', async (t) => {
  const server = await new ChatServer().start();
  t.after(() => server.stop());
  const client = new OpenAI({ apiKey: 'sk-test', baseURL: server.baseUrl });
  server.script(
    { pieces: ['Hel', 'lo'] },
    { toolCalls: [{ id: 'call_1', name: 'read', arguments: { file_path: 'a.txt' } }] },
    { text: 'whole' },
  );

  const stream = await client.chat.completions.create({
    model: 'gpt-4o',
    messages: [{ role: 'user', content: 'hi' }],
    stream: true,
    stream_options: { include_usage: true },
  });
  let text = '';
  let usage;
  for await (const c of stream) {
    text += c.choices[0]?.delta?.content ?? '';
    if (c.usage) usage = c.usage;
  }
  assert.strictEqual(text, 'Hello');
  assert.strictEqual(usage.total_tokens, 12);

  const runner = client.chat.completions.stream({ model: 'gpt-4o', messages: [{ role: 'user', content: 'go' }] });
  const final = await runner.finalChatCompletion();
  const call = final.choices[0].message.tool_calls[0];
  assert.deepStrictEqual([call.id, call.function.name, JSON.parse(call.function.arguments)], [
    'call_1',
    'read',
    { file_path: 'a.txt' },
  ]);
  assert.strictEqual(final.choices[0].finish_reason, 'tool_calls');

  const whole = await client.chat.completions.create({ model: 'gpt-4o', messages: [{ role: 'user', content: 'x' }] });
  assert.strictEqual(whole.choices[0].message.content, 'whole');
  assert.strictEqual(server.requests.length, 3);
});
