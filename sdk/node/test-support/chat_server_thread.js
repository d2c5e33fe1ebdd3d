'use strict';

// The scripted chat server on a thread of its own, for tests that keep the
// main JavaScript thread busy: it still answers, and it raises a shared flag
// once a request carrying a marker text arrives.
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');

if (isMainThread) {
  // turns: as for ChatServer.script; marker: the text that raises the flag.
  async function startServerThread(turns, marker) {
    const flag = new Int32Array(new SharedArrayBuffer(4));
    const worker = new Worker(__filename, { workerData: { turns, marker, flag: flag.buffer } });
    const config = await new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
    });
    return { config, flag, stop: () => worker.terminate() };
  }
  module.exports = { startServerThread };
} else {
  const { ChatServer } = require('./chat_server.js');
  const flag = new Int32Array(workerData.flag);
  const server = new ChatServer();
  server.script(...workerData.turns);
  const handle = server.handle.bind(server);
  server.handle = (req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      if (body.includes(workerData.marker)) {
        Atomics.store(flag, 0, 1);
        Atomics.notify(flag, 0);
      }
    });
    handle(req, res);
  };
  server.start().then(() => parentPort.postMessage(server.config()));
}
