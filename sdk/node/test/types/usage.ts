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
