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

/**
 * The result of a blocking request or a resumed run. Every field is present.
 * Counts are unsigned 32-bit numbers (larger core counts keep their low 32 bits).
 * The run's messages, cache token counts and verification reports are not included.
 */
export interface AgentResult {
  /** The run's final text. */
  text: string;
  /** The run's number of tool calls. */
  toolCallsCount: number;
  /** Prompt tokens of the run's summed token usage. */
  promptTokens: number;
  /** Completion tokens of the summed usage. */
  completionTokens: number;
  /** Total tokens of the summed usage. */
  totalTokens: number;
  /** The verification summary's overall status; "skipped" for a run without reports. */
  verificationStatus: 'passed' | 'failed' | 'needs_review' | 'skipped';
  /** The summary's count of pending required checks. */
  pendingVerificationCount: number;
  /** The summary's count of failed checks. */
  failedVerificationCount: number;
  /** The summary's count of reports. */
  verificationReportCount: number;
  /** The verification summary as compact JSON text (snake_case keys in ascending order). */
  verificationSummaryJson: string;
  /** The verification summary as one line of text. */
  verificationSummaryText: string;
}

/**
 * One block of a conversation message. Only `type` is required when read;
 * a written block carries only the keys its type uses.
 */
export interface ContentBlockObject {
  /**
   * "text", "tool_use" or "tool_result"; any other type is read as a text block.
   * Written blocks may also be "image" or a thinking kind, with their type alone:
   * their data stays in the runtime, so such a block sent back arrives as an empty text block.
   */
  type: string;
  /** Text blocks: the text. */
  text?: string;
  /** Tool-use blocks: the call id. */
  id?: string;
  /** Tool-use blocks: the tool's name. */
  name?: string;
  /** Tool-use blocks: the call's arguments, any JSON value (null when absent). */
  input?: unknown;
  /** Tool-result blocks: the id of the tool-use block answered. */
  toolUseId?: string;
  /** Tool-result blocks: the result's text (the texts of its text parts joined by "\n" when written). */
  resultContent?: string;
  /** Tool-result blocks: whether the result is an error; absent when the block has no flag. */
  isError?: boolean;
}

/** One conversation message: its role, taken as it is, and its blocks in order. */
export interface MessageObject {
  role: string;
  content: ContentBlockObject[];
}

/**
 * A run event: one flat, versioned shape for every kind. The event's fields
 * are kept whole in `payload`; the ones hosts need most are lifted to the top
 * level by kind. An optional key is left out when it has no value.
 */
export interface AgentEvent {
  /** The envelope version, 1. */
  version: number;
  /** The kind's snake_case name, one of `agentEventTypesV1()`. */
  type: string;
  /** The event's fields (its JSON form without "type"). */
  payload: Record<string, unknown>;
  /** The envelope's metadata; never present on streamed events. */
  metadata?: unknown;
  /** The payload as compact JSON text. */
  payloadJson: string;
  /** The metadata as compact JSON text. */
  metadataJson?: string;
  /** Text of the event: a delta, a final text, a sub-agent's session. */
  text?: string;
  toolName?: string;
  toolId?: string;
  toolOutput?: string;
  /** A signed 32-bit exit code. */
  exitCode?: number;
  /** The turn number; left out when it does not fit 32 bits (the payload keeps it). */
  turn?: number;
  prompt?: string;
  /** An `error` event's message. */
  error?: string;
  /** The total token count; left out when it does not fit 32 bits. */
  totalTokens?: number;
  /** An `agent_end` event's verification summary as JSON text. */
  verificationSummaryJson?: string;
  /** An `agent_end` event's verification summary as one line of text. */
  verificationSummaryText?: string;
  /** The payload as JSON text again, for the kinds without lifted fields of their own. */
  data?: string;
  /** A tool's error kind as JSON text. */
  errorKindJson?: string;
}

/** A shell command that verifies a project (its tests, type checks, lints). */
export interface VerificationCommand {
  /** Copied into the check, e.g. "node:test". */
  id: string;
  /** Copied into the check: "test", "type_check", "lint", "format", ... */
  kind: string;
  /** One line for people, copied into the check. */
  description: string;
  /** The shell command line. */
  command: string;
  /** Whether checks made from it are required. */
  required?: boolean;
  /** Limit of one run in milliseconds (read as an unsigned 32-bit number). */
  timeoutMs?: number;
}
