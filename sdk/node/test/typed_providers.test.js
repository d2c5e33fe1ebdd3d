'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const nyx = require('../index.js');
const { probe: probePath } = require('../addon_paths.js');
const probe = require(probePath);

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const IDENTITY_MISSING =
  'MemorySessionStore identity is missing; pass the original MemorySessionStore instance';
const IDENTITY_EXPIRED =
  'MemorySessionStore identity is invalid or expired; pass the original MemorySessionStore instance';

const S3 = {
  endpoint: 'http://127.0.0.1:9',
  region: 'eu-west-1',
  accessKeyId: 'AK',
  secretAccessKey: 'SK',
  sessionToken: 'ST',
  bucket: 'b',
  prefix: 'p',
  forcePathStyle: true,
  maxReadBytes: 10,
  searchEnabled: false,
  maxObjectsScanned: 20,
  maxGrepBytesPerObject: 30,
  searchConcurrency: 4,
};
const S3_REQUIRED = { accessKeyId: 'AK', secretAccessKey: 'SK', bucket: 'b', prefix: '' };

const refusal = (message, code) => (e) => {
  assert.strictEqual(e.message, message);
  assert.strictEqual(e.code, code);
  return true;
};

test('each class holds its fields as enumerable, configurable accessors on its prototype', () => {
  const cases = [
    [nyx.FileSessionStore, ['/s'], { backend: 'file', dir: '/s' }],
    [nyx.FileMemoryStore, ['/m'], { backend: 'file', dir: '/m' }],
    [nyx.LocalWorkspaceBackend, ['/w'], { kind: 'local', root: '/w' }],
    [nyx.DefaultSecurityProvider, [], { kind: 'default' }],
    [nyx.S3WorkspaceBackend, [S3_REQUIRED], { kind: 's3', s3: S3_REQUIRED }],
  ];
  const memory = new nyx.MemorySessionStore('ignored');
  assert.match(memory.instanceId, UUID_V4);
  cases.push([nyx.MemorySessionStore, [], { backend: 'memory', instanceId: memory.instanceId }, memory]);

  for (const [Class, args, fields, made] of cases) {
    const instance = made ?? new Class(...args);
    assert.ok(instance instanceof Class);
    assert.deepStrictEqual(Object.keys(instance), [], Class.name);
    const names = [];
    for (const name in instance) names.push(name);
    assert.deepStrictEqual(names, Object.keys(fields), Class.name);
    for (const [name, value] of Object.entries(fields)) {
      const d = Object.getOwnPropertyDescriptor(Class.prototype, name);
      assert.strictEqual(typeof d.get, 'function', `${Class.name}.${name}`);
      assert.strictEqual(typeof d.set, 'function', `${Class.name}.${name}`);
      assert.strictEqual(d.enumerable, true);
      assert.strictEqual(d.configurable, true);
      assert.deepStrictEqual(instance[name], value, `${Class.name}.${name}`);
    }
  }
  assert.notStrictEqual(new nyx.MemorySessionStore().instanceId, memory.instanceId);
});

test('constructors refuse a missing or mistyped argument', () => {
  const cases = [
    [() => new nyx.FileSessionStore(), 'Expected a string, found undefined', 'StringExpected'],
    [() => new nyx.FileMemoryStore(null), 'Expected a string, found null', 'StringExpected'],
    [() => new nyx.LocalWorkspaceBackend(7), 'Expected a string, found number', 'StringExpected'],
    [() => new nyx.S3WorkspaceBackend(), 'Expected an object, found undefined', 'ObjectExpected'],
    [() => new nyx.S3WorkspaceBackend({ ...S3, bucket: undefined }), 'Missing field `bucket`', 'InvalidArg'],
    [() => new nyx.S3WorkspaceBackend({ ...S3_REQUIRED, prefix: undefined }), 'Missing field `prefix`', 'InvalidArg'],
    [
      () => new nyx.S3WorkspaceBackend({ ...S3, maxReadBytes: '10' }),
      'Expected a number, found string on JsS3BackendConfig.maxReadBytes',
      'NumberExpected',
    ],
    [
      () => new nyx.S3WorkspaceBackend({ ...S3, forcePathStyle: null }),
      'Expected a boolean, found null on JsS3BackendConfig.forcePathStyle',
      'BooleanExpected',
    ],
  ];
  for (const [make, message, code] of cases) assert.throws(make, refusal(message, code));
  assert.throws(() => nyx.FileSessionStore('/s'), TypeError);
});

test('setters take strings and replace only their field', () => {
  const objects = [
    [new nyx.FileSessionStore('/a'), ['backend', 'dir']],
    [new nyx.FileMemoryStore('/a'), ['backend', 'dir']],
    [new nyx.LocalWorkspaceBackend('/a'), ['kind', 'root']],
    [new nyx.DefaultSecurityProvider(), ['kind']],
    [new nyx.MemorySessionStore(), ['backend', 'instanceId']],
    [new nyx.S3WorkspaceBackend(S3), ['kind']],
  ];
  for (const [object, names] of objects) {
    for (const name of names) {
      const others = names.filter((n) => n !== name).map((n) => object[n]);
      object[name] = 'changed';
      assert.strictEqual(object[name], 'changed');
      assert.throws(() => {
        object[name] = 5;
      }, refusal('Expected a string, found number', 'StringExpected'));
      assert.strictEqual(object[name], 'changed');
      assert.deepStrictEqual(names.filter((n) => n !== name).map((n) => object[n]), others);
    }
  }
});

test('an accessor borrowed onto an object of another class refuses it', () => {
  const objects = [
    new nyx.FileSessionStore('/s'),
    new nyx.FileMemoryStore('/m'),
    new nyx.LocalWorkspaceBackend('/w'),
    new nyx.DefaultSecurityProvider(),
    new nyx.MemorySessionStore(),
    new nyx.S3WorkspaceBackend(S3_REQUIRED),
    {},
  ];
  for (const Class of [nyx.FileSessionStore, nyx.FileMemoryStore, nyx.LocalWorkspaceBackend,
    nyx.DefaultSecurityProvider, nyx.MemorySessionStore, nyx.S3WorkspaceBackend]) {
    const refused = refusal(`Failed to unwrap exclusive reference of \`${Class.name}\` type from napi value`,
      'InvalidArg');
    for (const [name, d] of Object.entries(Object.getOwnPropertyDescriptors(Class.prototype))) {
      if (name === 'constructor') continue;
      for (const other of objects.filter((o) => !(o instanceof Class))) {
        assert.throws(() => d.get.call(other), refused);
        assert.throws(() => d.set.call(other, name === 's3' ? S3_REQUIRED : 'x'), refused);
      }
    }
  }
  // A subclass instance is one of its class's objects.
  class Named extends nyx.FileSessionStore {}
  assert.strictEqual(new Named('/n').dir, '/n');
});

test('the s3 getter gives a new copy in field order; the setter reads a whole configuration', () => {
  const backend = new nyx.S3WorkspaceBackend({ ...S3, maxReadBytes: 10.9 });
  const copy = backend.s3;
  assert.deepStrictEqual(Object.keys(copy), Object.keys(S3));
  assert.deepStrictEqual(copy, S3);
  assert.notStrictEqual(backend.s3, copy);
  copy.bucket = 'other';
  assert.strictEqual(backend.s3.bucket, 'b');
  assert.deepStrictEqual(new nyx.S3WorkspaceBackend(S3_REQUIRED).s3, S3_REQUIRED);

  backend.s3 = { ...S3_REQUIRED, bucket: 'next' };
  assert.deepStrictEqual(backend.s3, { ...S3_REQUIRED, bucket: 'next' });
  assert.throws(() => {
    backend.s3 = { ...S3, accessKeyId: undefined };
  }, refusal('Missing field `accessKeyId`', 'InvalidArg'));
  assert.strictEqual(backend.s3.bucket, 'next');
});

test('a spread copy has no discriminator and is refused; the instance itself reads', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nyx-providers-'));
  try {
    const cases = [
      ['sessionStore', new probe.FileSessionStore('/s'), 'backend', (r) => r.fileSessionStoreDir === '/s'],
      ['memoryStore', new probe.FileMemoryStore('/m'), 'backend', (r) => r.fileMemoryDir === '/m'],
      ['workspaceBackend', new probe.LocalWorkspaceBackend(dir), 'kind', (r) => r.workspace.canExec],
      ['securityProvider', new probe.DefaultSecurityProvider(), 'kind', (r) => r.securityProvider],
    ];
    for (const [field, instance, discriminator, selected] of cases) {
      assert.ok(selected(probe.readProviders({ [field]: instance })), field);
      assert.throws(
        () => probe.readProviders({ [field]: { ...instance } }),
        refusal(`Missing field \`${discriminator}\` on SessionOptions.${field}`, 'InvalidArg'),
      );
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('provider forms are read by name with their suffixes; undefined is absent, null is not', () => {
  const refused = [
    [{ sessionStore: { backend: 'file', dir: null } },
      'Expected a string, found null on JsSessionStore.dir on SessionOptions.sessionStore', 'StringExpected'],
    [{ sessionStore: { backend: 'memory', instanceId: 1 } },
      'Expected a string, found number on JsSessionStore.instanceId on SessionOptions.sessionStore',
      'StringExpected'],
    [{ memoryStore: { backend: 2 } },
      'Expected a string, found number on JsMemoryStore.backend on SessionOptions.memoryStore', 'StringExpected'],
    [{ workspaceBackend: { kind: 's3', s3: { ...S3, bucket: 1 } } },
      'Expected a string, found number on JsS3BackendConfig.bucket on JsWorkspaceBackend.s3 ' +
        'on SessionOptions.workspaceBackend', 'StringExpected'],
    [{ workspaceBackend: { kind: 's3', s3: null } },
      'Expected an object, found null on JsWorkspaceBackend.s3 on SessionOptions.workspaceBackend',
      'ObjectExpected'],
    [{ workspaceBackend: { kind: 'local', root: '/r' }, remoteGit: { baseUrl: 'http://127.0.0.1:9' } },
      'Missing field `repoId` on SessionOptions.remoteGit', 'InvalidArg'],
    [{ remoteGit: { baseUrl: 'u', repoId: 'r', requestTimeoutMs: '5' } },
      'Expected a number, found string on JsRemoteGitBackendConfig.requestTimeoutMs on SessionOptions.remoteGit',
      'NumberExpected'],
    [{ securityProvider: {} }, 'Missing field `kind` on SessionOptions.securityProvider', 'InvalidArg'],
    [{ securityProvider: null }, 'Expected an object, found null on SessionOptions.securityProvider',
      'ObjectExpected'],
  ];
  for (const [options, message, code] of refused) {
    assert.throws(() => probe.readProviders(options), refusal(message, code));
  }

  const none = probe.readProviders({ sessionStore: { backend: 'file', dir: undefined }, memoryStore: undefined });
  assert.deepStrictEqual(none, {
    fileMemoryDir: null,
    fileSessionStoreDir: null,
    sessionStore: null,
    securityProvider: false,
    workspace: null,
  });
});

test('what each form selects', () => {
  const selected = [
    [{ sessionStore: { backend: 'File', dir: '/s' } }, { fileSessionStoreDir: null }],
    [{ memoryStore: { backend: 'memory', dir: '/m' } }, { fileMemoryDir: null }],
    [{ securityProvider: { kind: '' } }, { securityProvider: true }],
    [{ securityProvider: { kind: 'Default' } }, { securityProvider: false }],
    [{ workspaceBackend: new probe.S3WorkspaceBackend({ ...S3, searchEnabled: undefined }) },
      { workspace: { root: 's3://b/p', canExec: false, canSearch: false, canGit: false, gitWorktrees: false } }],
    [{ workspaceBackend: { kind: 'local', root: '/', s3: S3 },
      remoteGit: { baseUrl: 'http://127.0.0.1:9', repoId: 'r', bearerToken: 't', requestTimeoutMs: -1 } },
    { workspace: { root: '/', localRoot: '/', canExec: true, canSearch: true, canGit: true, gitWorktrees: false } }],
  ];
  for (const [options, expected] of selected) {
    const got = probe.readProviders(options);
    for (const [key, value] of Object.entries(expected)) assert.deepStrictEqual(got[key], value, key);
  }

  // A MemorySessionStore whose backend was set to "file" is a file store, and selects one only with a dir.
  const store = new probe.MemorySessionStore();
  store.backend = 'file';
  assert.strictEqual(probe.readProviders({ sessionStore: store }).sessionStore, null);
  assert.strictEqual(probe.readProviders({ sessionStore: store }).fileSessionStoreDir, null);

  const failed = [
    [{ workspaceBackend: { kind: 'local' } }, 'LocalWorkspaceBackend requires a root path'],
    [{ workspaceBackend: { kind: 'Local', root: '/' } }, "Unsupported workspace backend kind 'Local'"],
    [{ workspaceBackend: { kind: 's3', root: '/' } }, 'S3WorkspaceBackend requires the `s3` configuration field'],
    [{ remoteGit: { baseUrl: 'u', repoId: 'r' } },
      'remoteGit requires workspaceBackend to be set; pass a LocalWorkspaceBackend or S3WorkspaceBackend ' +
        'alongside it'],
    [{ workspaceBackend: new probe.LocalWorkspaceBackend('/'),
      remoteGit: { baseUrl: 'u', repoId: 'r', bearerToken: 'secret-token', clientCertPem: '/c.pem' } },
    'with_remote_git: client_cert_pem was set without client_key_pem; both must be provided for mTLS'],
  ];
  for (const [options, message] of failed) {
    assert.throws(() => probe.readProviders(options), refusal(message, 'GenericFailure'));
  }
});

test('a MemorySessionStore is found again by its instance id, by a plain object as well', () => {
  const a = new probe.MemorySessionStore();
  const b = new probe.MemorySessionStore();
  assert.notStrictEqual(a.instanceId, b.instanceId);
  const storeOfA = probe.resolveMemorySessionStore(a.instanceId);
  assert.notStrictEqual(storeOfA, probe.resolveMemorySessionStore(b.instanceId));
  assert.strictEqual(probe.readProviders({ sessionStore: a }).sessionStore, storeOfA);
  const plain = { backend: 'memory', instanceId: a.instanceId, dir: '/ignored' };
  assert.strictEqual(probe.readProviders({ sessionStore: plain }).sessionStore, storeOfA);

  for (const id of ['', 'no-such-id', a.instanceId.toUpperCase()]) {
    assert.throws(() => probe.resolveMemorySessionStore(id), refusal(IDENTITY_EXPIRED, 'GenericFailure'));
    assert.throws(() => probe.readProviders({ sessionStore: { backend: 'memory', instanceId: id } }),
      refusal(IDENTITY_EXPIRED, 'GenericFailure'));
  }
  assert.throws(() => probe.readProviders({ sessionStore: { backend: 'memory' } }),
    refusal(IDENTITY_MISSING, 'GenericFailure'));

  // Renamed to another live store's id, the object selects that store.
  a.instanceId = b.instanceId;
  assert.strictEqual(probe.readProviders({ sessionStore: a }).sessionStore,
    probe.resolveMemorySessionStore(b.instanceId));
});

test('the id of a collected MemorySessionStore no longer resolves', () => {
  const script = `
    const probe = require(${JSON.stringify(probePath)});
    let store = new probe.MemorySessionStore();
    const id = store.instanceId;
    probe.resolveMemorySessionStore(id);
    store = null;
    (async () => {
      // Finalisers may run only after the turn that collected the object.
      for (let round = 0; round < 50; round++) {
        global.gc();
        await new Promise(setImmediate);
        try {
          probe.resolveMemorySessionStore(id);
        } catch (e) {
          console.log(JSON.stringify({ message: e.message, code: e.code }));
          return;
        }
      }
      console.log(JSON.stringify({ message: 'still resolves' }));
    })();
  `;
  const run = spawnSync(process.execPath, ['--expose-gc', '-e', script], { encoding: 'utf8' });
  assert.strictEqual(run.status, 0, run.stderr);
  assert.deepStrictEqual(JSON.parse(run.stdout), { message: IDENTITY_EXPIRED, code: 'GenericFailure' });
});
