// The child processes of the benchmark runners: a scripted server and the
// drivers measured against it.

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

// Starts a server that prints its URL as its first line and ends when its
// stdin closes. `url` resolves to that line; `failures` collects its stderr
// lines; `stop` closes its stdin and waits for it to exit.
export function startServer(command, args = []) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  const failures = [];
  createInterface({ input: child.stderr }).on('line', (line) => failures.push(line));
  const exited = new Promise((done) => child.on('close', done));
  const url = new Promise((done, fail) => {
    child.on('error', fail);
    createInterface({ input: child.stdout }).once('line', done);
    exited.then((code) => fail(new Error(`the server exited (${code}): ${failures.join('; ')}`)));
  });
  const stop = async () => {
    child.stdin.end();
    await exited;
  };
  return { url, failures, stop };
}

// Runs a driver to its end; resolves (never rejects) to its exit code (or
// the signal that ended it, -1 when it did not start) and its output.
export function runDriver(command, args, { cwd, timeout }) {
  return new Promise((done) => {
    const child = spawn(command, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'], timeout });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    child.on('error', (e) => done({ code: -1, out, err: `${err}${e.message}` }));
    child.on('close', (code, signal) => done({ code: code ?? signal, out, err }));
  });
}

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
