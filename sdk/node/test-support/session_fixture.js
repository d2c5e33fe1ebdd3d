'use strict';

// What the session tests share: a scripted chat server, an agent served by
// it and a temporary workspace, all gone when the test ends; and the small
// waits they use.
const assert = require('node:assert');
const { Agent } = require('../index.js');
const { ChatServer } = require('./chat_server.js');
const { tempDir } = require('./temp_dir.js');

async function fixture(t) {
  const server = await new ChatServer().start();
  const agent = await Agent.create(server.config());
  // Closed before the workspace goes: hooks run in the order they were added.
  t.after(async () => {
    await agent.close();
    await server.stop();
  });
  const workspace = tempDir(t);
  return { server, agent, workspace };
}

// The error a promise rejects with; a test fails if it resolves.
async function rejection(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail('resolved');
}

// Every event left on a stream, read to its end.
async function drain(stream) {
  const events = [];
  for (;;) {
    const { value, done } = await stream.next();
    if (done) return events;
    events.push(value);
  }
}

const tick = () => new Promise((resolve) => setImmediate(resolve));

// The first truthy value of fact(), asked again on every turn of the loop;
// a fact still false after `limitMs` fails the test instead of hanging it.
async function until(fact, limitMs = 30000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await fact();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`still not so after ${limitMs} ms: ${fact}`);
    await tick();
  }
}

module.exports = { fixture, rejection, drain, tick, until };
