// Compiled with `tsc --noEmit` by the tests: the declarations must accept what
// a host writes and refuse what the module would reject.
import {
  type AgentEvent,
  type AgentResult,
  agentEventTypesV1,
  BrowserBackend,
  builtinSkills,
  type ContentBlockObject,
  eventEnvelopeV1Version,
  formatVerificationSummary,
  type MessageObject,
  type NyxError,
  type SkillInfo,
  type VerificationCommand,
  type VerificationSummary,
  type AgentDefinition,
  type ExternalTaskResult,
  type PendingConfirmation,
  type QueueStats,
  type SessionOptions,
  type WorkerAgentSpec,
  StateGraphRuntime,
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

function describeResult(r: AgentResult): string {
  const tokens: number = r.promptTokens + r.completionTokens + r.totalTokens + r.toolCallsCount;
  const counts: number = r.pendingVerificationCount + r.failedVerificationCount + r.verificationReportCount;
  const status: 'passed' | 'failed' | 'needs_review' | 'skipped' = r.verificationStatus;
  return `${r.text} ${tokens} ${counts} ${status} ${r.verificationSummaryText} ${r.verificationSummaryJson}`;
}

const history: MessageObject[] = [
  { role: 'user', content: [{ type: 'text', text: 'hi' }] },
  { role: 'assistant', content: [{ type: 'tool_use', id: 'u1', name: 'bash', input: { cmd: 'ls' } }] },
  { role: 'user', content: [{ type: 'tool_result', toolUseId: 'u1', resultContent: 'a', isError: false }] },
];
const firstBlock: ContentBlockObject = history[0].content[0];

function onEvent(e: AgentEvent): string | undefined {
  const turn: number | undefined = e.turn;
  const payload: Record<string, unknown> = e.payload;
  if (e.type === 'text_delta') return e.text;
  if (e.type === 'tool_end') return `${e.toolId} ${e.toolName} ${e.exitCode} ${e.errorKindJson ?? ''}`;
  return `${e.version} ${e.payloadJson} ${turn} ${Object.keys(payload).length} ${e.data ?? ''}`;
}

const commands: VerificationCommand[] = [
  { id: 'node:test', kind: 'test', description: 'Run tests', command: 'npm test' },
  { id: 'tsc', kind: 'type_check', description: 'Type check', command: 'tsc', required: false, timeoutMs: 60000 },
];

// @ts-expect-error a message needs its role
const noRole: MessageObject = { content: [] };
// @ts-expect-error the error flag is a boolean
const badFlag: ContentBlockObject = { type: 'tool_result', isError: 'yes' };
// @ts-expect-error a command needs its command line
const noCommand: VerificationCommand = { id: 'x', kind: 'test', description: 'd' };

export {
  names,
  version,
  line,
  fromText,
  kinds,
  chrome,
  lightpanda,
  codeOf,
  describeResult,
  firstBlock,
  onEvent,
  commands,
  noRole,
  badFlag,
  noCommand,
};
// Session options, every nested object once.
const scout: WorkerAgentSpec = {
  name: 'scout',
  description: 'reads the code',
  kind: 'explore',
  permissions: { allow: ['Read'], defaultDecision: 'deny' },
  model: 'openai/gpt-4o',
  maxSteps: 10,
  confirmationInheritance: 'inherit_parent',
};
const options: SessionOptions = {
  model: 'openai/gpt-4o',
  temperature: 0.2,
  inlineSkills: [{ name: 'style', kind: 'instruction', content: 'Be brief.' }],
  workerAgents: [scout],
  queueConfig: { enableAllFeatures: true, laneHandlers: { query: { mode: 'external', timeoutMs: 5000 } } },
  permissionPolicy: { deny: ['Bash(rm:*)'], enabled: true },
  confirmationPolicy: { enabled: true, timeoutAction: 'auto_approve', yoloLanes: ['query'] },
  artifactStoreLimits: { maxBytes: 0 },
  autoDelegation: { enabled: true, minConfidence: 0.5 },
  retentionLimits: { unbounded: true, maxRunsRetained: 10 },
  memoryStore: { backend: 'file', dir: '/tmp/memory' },
  sessionStore: { backend: 'memory', instanceId: 'i-1' },
  workspaceBackend: {
    kind: 's3',
    s3: { accessKeyId: 'a', secretAccessKey: 's', bucket: 'b', prefix: 'p', forcePathStyle: true },
  },
  remoteGit: { baseUrl: 'https://git.example', repoId: 'r' },
  securityProvider: { kind: 'default' },
  planningMode: 'auto',
  sessionId: 's-1',
};
const definition: AgentDefinition = { name: 'scout', description: 'reads', native: false, hidden: false };
const inheritance: AgentDefinition['confirmationInheritance'] = 'deny_on_ask';
const stats: QueueStats = { totalPending: 0, totalActive: 1, externalPending: 0 };
const pending: PendingConfirmation = { toolId: 't', toolName: 'bash', args: { command: 'ls' }, remainingMs: 10 };
const answer: ExternalTaskResult = { success: false, error: 'failed' };

// @ts-expect-error a lane handler needs its mode
const noMode: SessionOptions = { queueConfig: { laneHandlers: { query: { timeoutMs: 1 } } } };
// @ts-expect-error null is refused like any value of the wrong type
const nullModel: SessionOptions = { model: null };
// @ts-expect-error a worker agent needs a description
const noDescription: WorkerAgentSpec = { name: 'n' };

export { options, definition, inheritance, stats, pending, answer, noMode, nullModel, noDescription };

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

// Agent, sessions and their requests.
import { Agent, EventStream, Session, type NextResult, type SessionRequestOptions } from '../../index';

async function host(): Promise<string> {
  const agent: Agent = await Agent.create('~/agent.qon');
  const session: Session = agent.session('/work', { permissionPolicy: { allow: ['read'] } });
  const other: Session = await agent.sessionForWorkerAsync('/work', { name: 'w', description: 'd' }, null);
  const request: SessionRequestOptions = { prompt: 'hi', attachments: [{ data: Buffer.from('x'), mediaType: 'image/png' }] };
  const result: AgentResult = await session.send(request);
  const stream: EventStream = await session.stream('go', session.history());
  let text = '';
  for await (const event of stream) text += event.text ?? '';
  const next: NextResult = await stream.next();
  const tenant: string | null = session.tenantId;
  const replaced: Session = await agent.replaceSessionAsync(session, { sessionStore: memoryStore });
  session.registerHook('guard', 'pre_tool_use', { tool: 'bash' }, { timeoutMs: 1000 }, (event) =>
    event.event_type === 'pre_tool_use' ? { action: 'block', reason: 'no' } : null,
  );
  const removed: boolean = session.unregisterHook('guard');
  session.registerCommand('hi', 'greets', (args, context) => `hi ${args} ${context.historyLen}`, 100);
  const commands: string[] = session.listCommands().map((c) => c.name + (c.usage ?? ''));
  session.setBudgetGuard({ checkBeforeTool: ({ toolName }) => (toolName === 'bash' ? { decision: 'allow' } : null) });
  session.setBudgetGuard();
  // @ts-expect-error hook kinds are the listed words
  session.registerHook('x', 'PreToolUse');
  session.registerDynamicWorkflowRuntime();
  const ids: string[] = await agent.listSessions();
  await other.sendWithAttachments('look', []);
  await agent.close();
  // @ts-expect-error only the agent makes sessions
  new Session();
  // @ts-expect-error a request needs its prompt
  await session.sendRequest({});
  return (
    result.text + text + String(next.done) + tenant + ids.join() + replaced.sessionId + String(removed) +
    commands.join() + session.hookCount()
  );
}

export { host };

// Run control and run records.
import type { RunEventPage, RunSnapshotObject, SubagentTaskObject } from '../../index';

async function watch(session: Session): Promise<number> {
  const stopped: boolean = session.cancel() || (await session.cancelAsync()) || (await session.cancelRun('run-1'));
  const idle: boolean = await session.cancelAndSettle(0, null);
  const runs: RunSnapshotObject[] = await session.runs();
  const current: RunSnapshotObject | null = await session.currentRun();
  let page: RunEventPage | null = await session.runEventPage(runs[0].id);
  while (page?.hasMore) page = await session.runEventPage(runs[0].id, page.nextAfterSequence, 64);
  const firstSequence: number = (await session.runEvents(runs[0].id))[0].metadata.sequence;
  const tasks: SubagentTaskObject[] = await session.pendingSubagentTasks();
  const cancelled: boolean = await session.cancelSubagentTask(tasks[0].task_id);
  const toolName: string = (await session.activeTools())[0].name;
  const resumed: AgentResult = await session.resumeRun(runs[0].id);
  await session.save();
  await session.closeAsync();
  session.close();
  // @ts-expect-error a run id is a string
  await session.runSnapshot(1);
  return Number(stopped) + Number(idle) + (current?.event_count ?? 0) + firstSequence + Number(cancelled) + toolName.length + resumed.text.length;
}

export { watch };

// Workflows.
import type { AgentStepSpecObject, StepOutcomeObject, WorkflowParallelResult } from '../../index';

async function workflows(session: Session): Promise<number> {
  const step: AgentStepSpecObject = { taskId: 'a', agent: 'general', description: 'd', prompt: 'p', maxSteps: 3 };
  const entries: Array<StepOutcomeObject | null> = await session.pipeline(
    [1, 'two'],
    [({ item, previous }) => (previous ? null : { task_id: String(item), agent: 'general', prompt: 'go' })],
    null,
  );
  const plain: StepOutcomeObject[] = await session.parallel([step]);
  const budgeted: WorkflowParallelResult = await session.parallel([step], 1000);
  const resumed: StepOutcomeObject[] = await session.parallelResumable([step], 'wf');
  // @ts-expect-error a step needs its description
  await session.parallel([{ taskId: 'a', agent: 'general', prompt: 'p' }]);
  return (
    entries.length + plain[0].sourceAnchors.length + budgeted.outcomes.length + (budgeted.budget.limitTokens ?? 0) +
    resumed.length
  );
}

export { workflows };

function stateGraph(): number {
  const rt = new StateGraphRuntime('c1');
  const plain = new StateGraphRuntime(null);
  rt.emitCustom('n', '1');
  rt.runGoal('g');
  const applied: boolean = rt.proposePatch('{"expected_graph_version":0,"operations":[]}');
  const fork: StateGraphRuntime = rt.forkAt(1);
  const restored: StateGraphRuntime = StateGraphRuntime.restore(rt.eventsJson());
  const diff: string = restored.diffJson(fork);
  const branch: string = plain.branchId;
  // @ts-expect-error the version is read-only
  rt.version = 3;
  // @ts-expect-error the payload is JSON text
  rt.emitCustom('n', { a: 1 });
  // @ts-expect-error restore is static
  rt.restore('[]');
  return rt.version + diff.length + branch.length + (applied ? 1 : 0) + rt.graphJson().length;
}

export { stateGraph };
// Serving an agent directory.
import { ServeHandle } from '../../index';

async function serving(agent: Agent): Promise<boolean> {
  const handle: ServeHandle = await agent.serveAgentDir('/agents/digest', '/work', { sessionStore: memoryStore });
  const plain: ServeHandle = await agent.serveAgentDir('/agents/digest', '/work');
  await handle.stop();
  // @ts-expect-error the workspace is required
  await agent.serveAgentDir('/agents/digest');
  return handle.isStopped() && !plain.isStopped();
}

export { serving };
