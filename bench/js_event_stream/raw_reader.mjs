// The server alone: the same request read with node's http client, counting
// the stream's "data:" lines without parsing them, to show the server is not
// what a driver waits for. Prints the same JSON as a driver (stream_driver.mjs).

import { request } from 'node:http';
import { parseArgs, prompt } from './stream_driver.mjs';

const options = parseArgs();
const body = JSON.stringify({ model: 'bench-model', stream: true, messages: [{ role: 'user', content: prompt }] });
const wallStart = process.hrtime.bigint();
const before = process.cpuUsage();
const events = await new Promise((done, fail) => {
  const req = request(`${options.baseUrl}/v1/chat/completions`, { method: 'POST' }, (res) => {
    let count = 0;
    let tail = '';
    res.setEncoding('latin1');
    res.on('data', (d) => {
      const text = tail + d;
      for (let i = text.indexOf('data: '); i !== -1; i = text.indexOf('data: ', i + 6)) ++count;
      // A marker cut in two is counted with the next piece; five characters
      // never hold a whole one.
      tail = text.slice(-5);
    });
    res.on('end', () => done(count));
    res.on('error', fail);
  });
  req.on('error', fail);
  req.end(body);
});
const used = process.cpuUsage(before);
const seconds = Number(process.hrtime.bigint() - wallStart) / 1e9;
console.log(JSON.stringify({ events, deltas: events - 4, seconds, cpu_us: used.user + used.system }));
