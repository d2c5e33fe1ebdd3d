// Type declarations for the native module. Classes and functions are declared
// here as they are exported.

/** A verification summary as `formatVerificationSummary` reads it (snake_case keys). */
export interface VerificationSummary {
  status: 'passed' | 'failed' | 'needs_review' | 'skipped';
  report_count: number;
  required_check_count: number;
  pending_required_check_count: number;
  failed_check_count: number;
  residual_risk_count: number;
  pending_subjects?: string[];
  failed_subjects?: string[];
}

/** An element of `builtinSkills()`. */
export interface SkillInfo {
  name: string;
  description: string;
  kind: 'instruction' | 'persona' | 'tool';
}

/** The 44 event type names of protocol version 1, in their fixed order (a new array each call). */
export declare function agentEventTypesV1(): string[];

/** The event envelope version, 1. */
export declare function eventEnvelopeV1Version(): number;

/**
 * The one-line text of a verification summary, given as an object or as its JSON text.
 * Throws "Invalid verification summary: {}" when the value is no summary.
 */
export declare function formatVerificationSummary(summary: VerificationSummary | string): string;

/** The built-in skills (none). */
export declare function builtinSkills(): SkillInfo[];

/** The headless-browser backends. */
export declare const BrowserBackend: {
  readonly Chrome: 0;
  readonly Lightpanda: 1;
};
export type BrowserBackend = (typeof BrowserBackend)[keyof typeof BrowserBackend];

/**
 * Errors thrown or rejected by the module are `Error`s with a `code` property:
 * "GenericFailure" for failures of the work (a runtime error's message then
 * starts with "[NYX_CODE_ERROR:{code}] "), "InvalidArg" and the other Node-API
 * status names for argument conversion.
 */
export interface NyxError extends Error {
  code: string;
}
