'use strict';

// Run with --expose-gc by session_collection.test.js: drops a Session and an
// EventStream while their runs go on, proves they were collected, and
// prints one JSON line of what it saw.
const { Agent } = require('../index.js');
const { ChatServer } = require('./chat_server.js');

async function collect(weak) {
  for (let i = 0; i < 50 && weak.deref() !== undefined; ++i) {
    await new Promise((r) => setImmediate(r));
    global.gc();
  }
  return weak.deref() === undefined;
}

async function sendWhenFree(session, prompt) {
  const deadline = Date.now() + 20000;
  for (;;) {
    try {
      return await session.send(prompt);
    } catch (e) {
      if (!/SESSION_BUSY/.test(e.message) || Date.now() > deadline) throw e;
      await new Promise((r) => setImmediate(r));
    }
  }
}

async function main() {
  const server = await new ChatServer().start();
  const agent = await Agent.create(server.config());
  const workspace = process.argv[2];
  const seen = {};

  // A Session dropped while its streamed run goes on: the stream still ends.
  server.script({ pieces: ['a', 'b', 'c'] });
  let session = agent.session(workspace);
  const stream = await session.stream('go');
  const weakSession = new WeakRef(session);
  session = null;
  seen.sessionCollected = await collect(weakSession);
  const types = [];
  for await (const event of stream) types.push(event.type);
  seen.streamAfterSessionCollected = types;

  // An EventStream dropped unread: its run completes and frees the session.
  const reader = agent.session(workspace);
  server.script({ pieces: Array.from({ length: 2000 }, (_, i) => `d${i}`) }, { text: 'after' });
  let unread = await reader.stream('many');
  const weakStream = new WeakRef(unread);
  unread = null;
  seen.streamCollected = await collect(weakStream);
  seen.nextSend = (await sendWhenFree(reader, 'next')).text;

  await agent.close();
  await server.stop();
  console.log(JSON.stringify(seen));
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
