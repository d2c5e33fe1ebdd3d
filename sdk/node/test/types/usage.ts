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
