// Compiled with `tsc --noEmit` by the tests: the declarations must accept what
// a host writes and refuse what the module would reject.
import {
  agentEventTypesV1,
  BrowserBackend,
  builtinSkills,
  eventEnvelopeV1Version,
  formatVerificationSummary,
  type NyxError,
  type SkillInfo,
  type VerificationSummary,
} from '../../index';

const names: string[] = agentEventTypesV1();
const version: number = eventEnvelopeV1Version();

const summary: VerificationSummary = {
  status: 'passed',
  report_count: 1,
  required_check_count: 2,
  pending_required_check_count: 0,
  failed_check_count: 0,
  residual_risk_count: 0,
};
const line: string = formatVerificationSummary(summary);
const fromText: string = formatVerificationSummary(JSON.stringify(summary));

const skills: SkillInfo[] = builtinSkills();
const kinds: Array<SkillInfo['kind']> = skills.map((s) => s.kind);

const chrome: BrowserBackend = BrowserBackend.Chrome;
const lightpanda: 1 = BrowserBackend.Lightpanda;

function codeOf(e: unknown): string | undefined {
  return e instanceof Error ? (e as NyxError).code : undefined;
}

// @ts-expect-error a status outside the four values
formatVerificationSummary({ ...summary, status: 'unknown' });
// @ts-expect-error the summary is required
formatVerificationSummary();
// @ts-expect-error the enumeration is read-only
BrowserBackend.Chrome = 1;

export { names, version, line, fromText, kinds, chrome, lightpanda, codeOf };

// Store, workspace and security providers.
import {
  DefaultSecurityProvider,
  FileMemoryStore,
  FileSessionStore,
  LocalWorkspaceBackend,
  MemorySessionStore,
  S3WorkspaceBackend,
  type S3BackendConfigInit,
} from '../../index';

const fileStore = new FileSessionStore('/var/sessions');
const memoryStore = new MemorySessionStore();
const storeId: string = memoryStore.instanceId;
const fileMemory = new FileMemoryStore('/var/memory');
const local = new LocalWorkspaceBackend('/work');
const s3Config: S3BackendConfigInit = { accessKeyId: 'a', secretAccessKey: 's', bucket: 'b', prefix: '' };
const s3Backend = new S3WorkspaceBackend({ ...s3Config, searchEnabled: true, maxReadBytes: 1024 });
s3Backend.s3 = { ...s3Backend.s3, bucket: 'other' };
const security = new DefaultSecurityProvider();
fileStore.dir = '/elsewhere';
const discriminators: string[] = [fileStore.backend, fileMemory.backend, local.kind, s3Backend.kind, security.kind];

// @ts-expect-error the directory is required
new FileSessionStore();
// @ts-expect-error the S3 configuration needs its keys, bucket and prefix
new S3WorkspaceBackend({ bucket: 'b', prefix: '' });
// @ts-expect-error a field holds a string
local.root = 5;

export { storeId, discriminators };
