'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { addon } = require('./addon_paths.js');

function loadNative() {
  try {
    return require(addon);
  } catch (error) {
    if (error.code !== 'MODULE_NOT_FOUND' || fs.existsSync(addon)) throw error;
    const root = path.join(__dirname, '..', '..');
    const how = process.env.NYX_VURE_ADDON
      ? 'NYX_VURE_ADDON names a file that does not exist'
      : `build it with \`bash scripts/build-addon\` in ${root} (npm install runs it)`;
    throw new Error(`The native module is not built: ${addon} is missing; ${how}.`, { cause: error });
  }
}

const native = loadNative();

// An event stream is read with `for await`: it is its own iterator.
if (native.EventStream && !native.EventStream.prototype[Symbol.asyncIterator]) {
  Object.defineProperty(native.EventStream.prototype, Symbol.asyncIterator, {
    value: function eventStreamIterator() {
      return this;
    },
    writable: true,
    configurable: true,
  });
}

// One line per name, so that `import { Agent } from ...` finds it: Node reads
// a CommonJS module's named exports from its source, not from its value.
exports.Agent = native.Agent;
exports.Session = native.Session;
exports.EventStream = native.EventStream;
exports.StateGraphRuntime = native.StateGraphRuntime;
exports.ServeHandle = native.ServeHandle;
exports.FileSessionStore = native.FileSessionStore;
exports.MemorySessionStore = native.MemorySessionStore;
exports.FileMemoryStore = native.FileMemoryStore;
exports.LocalWorkspaceBackend = native.LocalWorkspaceBackend;
exports.S3WorkspaceBackend = native.S3WorkspaceBackend;
exports.DefaultSecurityProvider = native.DefaultSecurityProvider;
exports.BrowserBackend = native.BrowserBackend;
exports.agentEventTypesV1 = native.agentEventTypesV1;
exports.eventEnvelopeV1Version = native.eventEnvelopeV1Version;
exports.formatVerificationSummary = native.formatVerificationSummary;
exports.builtinSkills = native.builtinSkills;
