/// <reference types="node" />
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
// ---- Session options and their nested objects ----

/**
 * Rules for tool calls. The decision order: a disabled policy allows; a
 * matching deny rule denies; then allow, then ask; then `defaultDecision`.
 * Each rule is a tool name optionally followed by a pattern in parentheses,
 * e.g. "Bash(git:*)".
 */
export interface PermissionPolicy {
  /** Rules whose match denies a tool call. */
  deny?: string[];
  /** Rules whose match allows a call. */
  allow?: string[];
  /** Rules whose match asks the user. */
  ask?: string[];
  /** Decision when no rule matches: "allow", "deny" or "ask" (default "ask"; case and surrounding blanks ignored). */
  defaultDecision?: string;
  /** False makes the policy allow everything (default true). */
  enabled?: boolean;
}

/** Confirmation of tool calls by the user. */
export interface ConfirmationPolicy {
  /** True switches confirmation on (default false). */
  enabled?: boolean;
  /** How long a confirmation waits for the user, in milliseconds (default 30000). */
  defaultTimeoutMs?: number;
  /** What a time-out decides: "reject" (default) or "auto_approve" ("autoapprove" and "auto-approve" read the same). */
  timeoutAction?: string;
  /** Lanes whose tool calls skip confirmation: "control", "query", "execute", "generate". */
  yoloLanes?: string[];
}

/** How the commands of one lane are handled. */
export interface LaneHandlerConfig {
  /**
   * "internal" (the session runs the command), "external" (handed to the host
   * as an external task; the session waits for its result) or "hybrid" (run
   * by the session and announced to the host).
   */
  mode: string;
  /** Time-out of the handler in milliseconds (default 60000). */
  timeoutMs?: number;
}

/** The session's command lane queue, on top of the default (control 2, query 4, execute 2, generate 1). */
export interface SessionQueueConfig {
  /** Commands of the query lane that run at once (default 4). */
  queryConcurrency?: number;
  /** Commands of the execute lane that run at once (default 2). */
  executeConcurrency?: number;
  /** Commands of the generate lane that run at once (default 1). */
  generateConcurrency?: number;
  /** Keep failed commands as dead letters; when true the maximum becomes `dlqMaxSize` (none when absent). */
  enableDlq?: boolean;
  /** Maximum number of dead letters; used only together with `enableDlq` true. */
  dlqMaxSize?: number;
  /** Collect queue metrics. */
  enableMetrics?: boolean;
  /** Raise queue alerts. */
  enableAlerts?: boolean;
  /** Default time-out of a queued command, in milliseconds. */
  timeoutMs?: number;
  /**
   * Start from dead letters (maximum 1000), metrics and alerts on and a 60000 ms
   * default time-out. False in the other flags never turns these off.
   */
  enableAllFeatures?: boolean;
  /** Handlers by lane name ("control", "query", "execute", "generate"). */
  laneHandlers?: Record<string, LaneHandlerConfig>;
}

/** Limits of the session's tool-output artifact store; non-negative whole numbers. */
export interface ArtifactStoreLimits {
  /** Most artifacts kept (default 256). */
  maxArtifacts?: number;
  /** Most bytes of artifacts kept (default 16777216). */
  maxBytes?: number;
}

/** Automatic delegation to worker agents; giving it also allows manual delegation. */
export interface AutoDelegationOptions {
  /** Delegate sub-tasks automatically (default false). */
  enabled?: boolean;
  /** Run automatically delegated tasks in parallel (default true). */
  autoParallel?: boolean;
  /** Least confidence for delegating, clamped to 0..1 (default 0.72). */
  minConfidence?: number;
  /** Most tasks delegated automatically; 0 is taken as 1 (default 4). */
  maxTasks?: number;
}

/** What the session keeps of its history. Given values are used as they are, 0 included. */
export interface RetentionLimitsObject {
  /** True makes every absent limit, and the per-run byte limit (8388608 otherwise), unlimited. */
  unbounded?: boolean;
  /** Runs kept (default 64). */
  maxRunsRetained?: number;
  /** Recorded events kept per run (default 2048). */
  maxEventsPerRun?: number;
  /** Trace events kept (default 8192). */
  maxTraceEvents?: number;
  /** Finished delegated tasks kept (default 512). */
  maxTerminalSubagentTasks?: number;
}

/** A skill given inline. */
export interface InlineSkill {
  /** The skill's name; surrounding blanks are removed and it must not be empty. */
  name: string;
  /** "instruction", "persona" or "tool" (surrounding blanks removed, case counts). */
  kind: string;
  /** The skill's text. */
  content: string;
}

/** A worker agent a session can delegate to, or run as. */
export interface WorkerAgentSpec {
  /** The agent's name; must not be blank. */
  name: string;
  /** What the agent is for; must not be blank. */
  description: string;
  /**
   * The worker kind (case and surrounding blanks ignored): "explore" ("scanner", "readonly",
   * "read_only", "read-only"), "plan" ("planner"), "general" ("executor", "implementer",
   * "implementation"), "verify" ("tester", "verifier", "verification"), "review" ("reviewer",
   * "code-review", "code_reviewer") or "custom" (the default).
   */
  kind?: string;
  /** Hidden from listings of visible agents (default false). */
  hidden?: boolean;
  /** The agent's permission rules; the kind's default rules when absent. */
  permissions?: PermissionPolicy;
  /** The model: a provider, a slash and a model name, or a bare model name. */
  model?: string;
  /** The agent's system prompt; the kind's default prompt when absent. */
  prompt?: string;
  /** The agent's step limit; the kind's default when absent. */
  maxSteps?: number;
  /** How tool confirmations relate to the parent: exactly "auto_approve", "deny_on_ask" or "inherit_parent". */
  confirmationInheritance?: string;
}

/** A worker agent as the session's catalog holds it; optional properties are missing when unset. */
export interface AgentDefinition {
  name: string;
  description: string;
  /** Whether the agent is one of the runtime's own. */
  native: boolean;
  hidden: boolean;
  /** "provider/model", or the model name alone. */
  model?: string;
  prompt?: string;
  maxSteps?: number;
  confirmationInheritance?: 'auto_approve' | 'deny_on_ask' | 'inherit_parent';
}

/** The session's lane queue at one moment. */
export interface QueueStats {
  /** Commands waiting in the session's lanes. */
  totalPending: number;
  /** Commands running. */
  totalActive: number;
  /** External tasks waiting for the host. */
  externalPending: number;
}

/** A tool call waiting for the user's confirmation. */
export interface PendingConfirmation {
  /** Id of the waiting tool call. */
  toolId: string;
  toolName: string;
  /** The call's arguments. */
  args: unknown;
  /** Milliseconds left before the confirmation times out. */
  remainingMs: number;
}

/** The host's answer to an external task. */
export interface ExternalTaskResult {
  /** Whether the task succeeded. */
  success: boolean;
  /** The task's output, any JSON-compatible value. */
  result?: unknown;
  /** Failure text. */
  error?: string;
}

/** A session store given as a plain object (`FileSessionStore` and `MemorySessionStore` carry the same fields). */
export interface JsSessionStore {
  /** "file" or "memory". */
  backend: string;
  /** Directory of a file store. */
  dir?: string;
  /** Identifier of an in-memory store. */
  instanceId?: string;
}

/** A memory store given as a plain object (`FileMemoryStore` carries the same fields). */
export interface JsMemoryStore {
  /** "file". */
  backend: string;
  /** Directory of the store. */
  dir?: string;
}

/** An S3 bucket prefix serving as the workspace. */
export interface JsS3BackendConfig {
  /** Endpoint override; the service's standard endpoint when absent. */
  endpoint?: string;
  /** Region (default "us-east-1"). */
  region?: string;
  accessKeyId: string;
  secretAccessKey: string;
  sessionToken?: string;
  bucket: string;
  /** Key prefix of the workspace, normalised by the backend. */
  prefix: string;
  /** Path-style addressing (default false). */
  forcePathStyle?: boolean;
  /** Most bytes read of one object (default 10485760). */
  maxReadBytes?: number;
  /** Whether searching is enabled (default false). */
  searchEnabled?: boolean;
  /** Most objects scanned by a search (default 500). */
  maxObjectsScanned?: number;
  /** Most bytes searched in one object (default 1048576). */
  maxGrepBytesPerObject?: number;
  /** Objects searched at once (default 8). */
  searchConcurrency?: number;
}

/** A workspace backend given as a plain object (`LocalWorkspaceBackend` and `S3WorkspaceBackend` carry the same fields). */
export interface JsWorkspaceBackend {
  /** "local" (or empty) or "s3". */
  kind: string;
  /** Root directory of a local workspace. */
  root?: string;
  /** Settings of an S3 workspace. */
  s3?: JsS3BackendConfig;
}

/** A remote git server taking over the git and stash operations of the workspace. */
export interface JsRemoteGitBackendConfig {
  /** Base URL of the server; trailing "/" characters are removed. */
  baseUrl: string;
  repoId: string;
  bearerToken?: string;
  /** Path of a PEM file holding the client certificate. */
  clientCertPem?: string;
  /** Path of a PEM file holding the client key. */
  clientKeyPem?: string;
  /** Request time-out in milliseconds (default 30000). */
  requestTimeoutMs?: number;
  /** Most bytes of a diff (default 1048576). */
  maxDiffBytes?: number;
  /** Most log entries (default 200). */
  maxLogEntries?: number;
}

/** A security provider given as a plain object (`DefaultSecurityProvider` carries the same field). */
export interface JsSecurityProvider {
  /** "default" (or empty) installs the default provider. */
  kind: string;
}

/**
 * The options with which a session is opened. Every field is optional; a field
 * set to `undefined` counts as absent, while `null` is refused like any value
 * of the wrong type. Integer fields are read as unsigned 32-bit numbers (the
 * fraction dropped, -1 read as 4294967295).
 */
export interface SessionOptions {
  /** Model of the session as "provider/model"; the agent's default when absent. */
  model?: string;
  /** Sampling temperature, 0.0 to 1.0; applied only together with `model`. */
  temperature?: number;
  /** Reasoning-token budget; applied only together with `model`. */
  thinkingBudget?: number;
  /** Ask the model for token log-probabilities. */
  llmLogprobs?: boolean;
  /** Alternatives per token, at most 20; giving it also switches log-probabilities on. */
  llmTopLogprobs?: number;
  /** Time-out of one model request in milliseconds. */
  llmApiTimeoutMs?: number;

  /** Identity line of the system prompt. */
  role?: string;
  /** Guidelines slot of the system prompt. */
  guidelines?: string;
  /** Response-style slot of the system prompt. */
  responseStyle?: string;
  /** Extra text at the end of the system prompt. */
  extra?: string;

  /** True gives the session a fresh registry holding the built-in skills. */
  builtinSkills?: boolean;
  /** Directories whose skills are loaded into the session's registry; a failing one is logged and skipped. */
  skillDirs?: string[];
  /** Skills given inline; a non-empty list becomes the session's whole registry. */
  inlineSkills?: InlineSkill[];
  /** Whether the tool restrictions of active skills are enforced. */
  enforceActiveSkillToolRestrictions?: boolean;
  /** Extra directories of agent-definition files. */
  agentDirs?: string[];
  /** Worker agents added to the session's catalog. */
  workerAgents?: WorkerAgentSpec[];

  /** Maximum tool rounds of one run (agent default 50). */
  maxToolRounds?: number;
  /** Malformed tool-argument replies tolerated before the run gives up (default 2). */
  maxParseRetries?: number;
  /** Time-out of one tool call in milliseconds (fraction dropped; must come to at least 1). */
  toolTimeoutMs?: number;
  /** Wall-clock limit of one run in milliseconds. */
  maxExecutionTimeMs?: number;
  /** Attempts of a failing model call within one turn before the run fails (default 3). */
  circuitBreakerThreshold?: number;
  /** Identical repeated tool calls that abort the run (default 3; 0 is taken as 1). */
  duplicateToolCallThreshold?: number;
  /** Whether the loop may continue a run that ended incomplete (default on). */
  continuationEnabled?: boolean;
  /** Maximum continuation turns (default 3). */
  maxContinuationTurns?: number;

  /** True switches automatic compaction of history on. */
  autoCompact?: boolean;
  /** Fraction of the context window that triggers compaction, clamped to 0..1 (default 0.80). */
  autoCompactThreshold?: number;
  /** Context window size in tokens; a whole number of at least 1 (default 200000). */
  maxContextTokens?: number;
  /** Limits of the tool-output artifact store. */
  artifactStoreLimits?: ArtifactStoreLimits;

  /**
   * "auto"; "enabled" ("on", "true", "force", "forced", "enable"); "disabled"
   * ("off", "false", "disable"). Case and surrounding blanks ignored; wins over `planning`.
   */
  planningMode?: string;
  /** True: planning enabled; false: disabled; read only without `planningMode`. */
  planning?: boolean;
  /** True switches goal tracking on. */
  goalTracking?: boolean;
  /** Maximum delegated tasks run at once; 0 is taken as 1. */
  maxParallelTasks?: number;
  /** Automatic delegation to worker agents. */
  autoDelegation?: AutoDelegationOptions;
  /** Run automatically delegated tasks in parallel. */
  autoParallel?: boolean;
  /** Allow the model to delegate through the task tools. */
  manualDelegationEnabled?: boolean;

  /** Long-term memory store of the session. */
  memoryStore?: JsMemoryStore;
  /** Where the session is saved. */
  sessionStore?: JsSessionStore;
  /** Backend of the session's workspace; the local directory given to the method when absent. */
  workspaceBackend?: JsWorkspaceBackend;
  /** Git operations served by a remote git server; needs `workspaceBackend`. */
  remoteGit?: JsRemoteGitBackendConfig;
  /** Security provider of the session. */
  securityProvider?: JsSecurityProvider;
  /** True saves the session after every run. */
  autoSave?: boolean;

  /** The session's command lane queue; none when absent. */
  queueConfig?: SessionQueueConfig;
  /** Permission rules for tool calls. */
  permissionPolicy?: PermissionPolicy;
  /** Confirmation of tool calls by the user (off when absent). */
  confirmationPolicy?: ConfirmationPolicy;

  /** File of the reinforcement-learning trajectory log; the three fields below count only with it. */
  trajectoryPath?: string;
  /** Recording mode, "on" (default) or "off" (and their synonyms). */
  trajectoryMode?: string;
  /** Cap on captured text per record (1048576 when on, 0 when off). */
  trajectoryMaxTextBytes?: number;
  /** Include conversation messages in records (true when on, false when off). */
  trajectoryIncludeMessages?: boolean;

  /** Id of the session; must not be blank. A new id when absent. */
  sessionId?: string;
  /** Tenant recorded with the session's configuration. */
  tenantId?: string;
  /** Acting principal recorded with the session. */
  principal?: string;
  /** Template id recorded with the session. */
  agentTemplateId?: string;
  /** Correlation id recorded with the session. */
  correlationId?: string;
  /** How many runs, events, trace events and finished delegated tasks the session keeps. */
  retentionLimits?: RetentionLimitsObject;
}

// ---- end of session options ----

// ---- Store, workspace and security providers ----
// Provider objects are descriptions made of plain values: the session options
// read them by property name, never by class, so an instance and a plain
// object with the same properties are read alike. Their fields are accessors
// on the prototype, not own properties: an object spread of an instance loses
// them (its `backend` or `kind` included) and is refused.

/** The S3 configuration an `S3WorkspaceBackend` takes and gives back. */
export type S3BackendConfigInit = JsS3BackendConfig;

/**
 * A session store in a directory (created when a session is built with it).
 * Use as `sessionStore` in the session options.
 */
export declare class FileSessionStore {
  /** Throws the string conversion error when `dir` is not a string. */
  constructor(dir: string);
  /** "file". */
  backend: string;
  dir: string;
}

/**
 * A session store in process memory. Sessions built with the same store (or
 * with a plain `{ backend: "memory", instanceId }` naming it) share it, across
 * agents. Once this object is collected its id no longer resolves ("MemorySessionStore
 * identity is invalid or expired; pass the original MemorySessionStore instance"),
 * while sessions that already hold the store keep it; the data lives only as
 * long as its last holder.
 */
export declare class MemorySessionStore {
  constructor();
  /** "memory". */
  backend: string;
  /** A random UUID, new for each store; setting it selects whatever store the new id names. */
  instanceId: string;
}

/** Long-term memory kept in a directory. Use as `memoryStore` in the session options. */
export declare class FileMemoryStore {
  /** Throws the string conversion error when `dir` is not a string. */
  constructor(dir: string);
  /** "file". */
  backend: string;
  dir: string;
}

/**
 * A local directory as the session's workspace (looked at only when a session
 * is built). Use as `workspaceBackend` in the session options.
 */
export declare class LocalWorkspaceBackend {
  /** Throws the string conversion error when `root` is not a string. */
  constructor(root: string);
  /** "local". */
  kind: string;
  root: string;
}

/**
 * An S3 bucket prefix as the session's workspace: files and, when enabled,
 * search; no commands and no git of its own (a `remoteGit` server can add git).
 * Nothing is contacted until a session uses it.
 */
export declare class S3WorkspaceBackend {
  /** Throws "Missing field `x`" or a conversion error when `s3` is no valid configuration. */
  constructor(s3: S3BackendConfigInit);
  /** "s3". */
  kind: string;
  /**
   * A new copy of the configuration on each read (changing it changes nothing);
   * an assignment replaces the whole configuration, with the constructor's checks.
   */
  s3: S3BackendConfigInit;
}

/** The built-in security provider. Use as `securityProvider` in the session options. */
export declare class DefaultSecurityProvider {
  constructor();
  /** "default". */
  kind: string;
}
// ---- end of store, workspace and security providers ----

// ---- Agent, Session and EventStream ----
/** Creates sessions; made only by `Agent.create`. Releasing the object closes nothing. */
export declare class Agent {
  private constructor();
  /**
   * Loads an agent configuration: a ".qon" file path ("~/" is expanded from
   * HOME) or QON text, and connects the configured MCP servers (a server that
   * fails to connect is skipped with a warning).
   */
  static create(source: string): Promise<Agent>;
  /** Closes every session of the agent and disconnects its MCP servers; a second call does nothing. */
  close(): Promise<void>;
  /** True once `close` has started. */
  isClosed(): boolean;
  /** The ids of the agent's live sessions, sorted. */
  listSessions(): Promise<string[]>;
  /** Closes the session with this id; true when it existed and was open. */
  closeSession(sessionId: string): Promise<boolean>;
  /** Lists the agent-wide MCP servers' tools again. */
  refreshMcpTools(): Promise<void>;
  /** Disconnects the agent-wide MCP servers idle for at least `idleMs` (negative counts as 0); their names. */
  disconnectIdleMcp(idleMs: number): Promise<string[]>;
  /** Opens a session on `workspace`, blocking the JavaScript thread while it is built. */
  session(workspace: string, options?: SessionOptions | null): Session;
  /** Opens a session on `workspace`. */
  sessionAsync(workspace: string, options?: SessionOptions | null): Promise<Session>;
  /** Brings back the stored session `sessionId`; the options must name a session store. */
  resumeSession(sessionId: string, options: SessionOptions): Session;
  resumeSessionAsync(sessionId: string, options: SessionOptions): Promise<Session>;
  /**
   * Rebuilds the live `session` under its id with `options`: it is saved to
   * its store, resumed from the store the options name, registered in its
   * place and closed. Both need the store for the conversation to carry over.
   */
  replaceSessionAsync(session: Session, options: SessionOptions): Promise<Session>;
  /**
   * Opens a session that runs as the named agent: a built-in one or one
   * defined in `agentDirs` (later definitions win). Throws "agent '{}' not found".
   */
  sessionForAgent(workspace: string, agentName: string, agentDirs?: string[] | null, options?: SessionOptions | null): Session;
  sessionForAgentAsync(
    workspace: string,
    agentName: string,
    agentDirs?: string[] | null,
    options?: SessionOptions | null,
  ): Promise<Session>;
  /** Opens a session that runs as the worker agent `spec` describes. */
  sessionForWorker(workspace: string, spec: WorkerAgentSpec, options?: SessionOptions | null): Session;
  sessionForWorkerAsync(workspace: string, spec: WorkerAgentSpec, options?: SessionOptions | null): Promise<Session>;
  /**
   * Serves the agent directory `agentDir` in the background: one session
   * "schedule:{name}" per enabled schedule, each schedule's prompt sent to it
   * at its cron times (UTC). Resolves once the directory is loaded, before
   * the sessions are built; rejects with "Failed to load agent dir: {}". A
   * later failure of the daemon is one line on standard error.
   */
  serveAgentDir(agentDir: string, workspace: string, options?: SessionOptions | null): Promise<ServeHandle>;
}

/** The stop switch of one `serveAgentDir` daemon; releasing it does not stop the daemon. */
export declare class ServeHandle {
  private constructor();
  /** True once `stop` has taken effect (not whether the daemon has ended). */
  isStopped(): boolean;
  /** Tells the daemon to stop; turns in flight finish first. Resolves at once. */
  stop(): Promise<void>;
}

/** The request object of `send`, `sendRequest`, `stream` and `streamRequest`. */
export interface SessionRequestOptions {
  prompt: string;
  /** The conversation to run on instead of the session's own history (which then stays untouched). */
  history?: MessageObject[];
  /** Media sent with the prompt; a non-empty list skips slash commands. */
  attachments?: AttachmentObject[];
}

/** One attachment of a prompt. */
export interface AttachmentObject {
  data: Buffer;
  mediaType: string;
}

/** What `EventStream.next()` resolves with: an event, or the end (without `value`). */
export type NextResult = { value: AgentEvent; done: false } | { value?: undefined; done: true };

/** The events of one streamed request. */
export declare class EventStream {
  private constructor();
  /**
   * The next event. The terminal event (`agent_end` or `error`) and the end
   * come only once the session accepts a new request.
   */
  next(): Promise<NextResult>;
  /** The stream is its own iterator: `for await (const event of stream)`. */
  [Symbol.asyncIterator](): AsyncIterator<AgentEvent, undefined>;
}

/**
 * A versioned graph of objects and relations whose every change is a record
 * of a hash-chained log. Every member is synchronous; graph data comes and
 * goes as JSON text. Failures are Errors with the runtime's own message and
 * `code` "GenericFailure".
 */
export declare class StateGraphRuntime {
  /** A new empty runtime; a correlation id is stamped on every record it writes. */
  constructor(correlationId?: string | null);
  /** "branch-" and a UUID. */
  readonly branchId: string;
  /** The graph's version: the number of changes applied to it. */
  readonly version: number;
  /** The graph: {"version","objects","relations"}. */
  graphJson(): string;
  /** The whole log, oldest record first: what `restore` takes back. */
  eventsJson(): string;
  /** Records a custom event; `payload` is JSON text. Gives the record's JSON. */
  emitCustom(name: string, payload: string): string;
  /** Records a goal. Gives the record's JSON. */
  runGoal(goal: string): string;
  /**
   * Proposes a patch (JSON text of {"expected_graph_version","operations"}):
   * true when applied, false when rejected (the rejection is recorded).
   */
  proposePatch(patch: string): boolean;
  /** A new branch from the records before `sequence`; this runtime is unchanged. */
  forkAt(sequence: number): StateGraphRuntime;
  /** Rebuilds a runtime from an `eventsJson` text, replaying it strictly. */
  static restore(events: string): StateGraphRuntime;
  /** The JSON of what changed from this graph to the other's. */
  diffJson(other: StateGraphRuntime): string;
}

/** The hook kinds of `Session.registerHook`. */
export type HookEventType =
  | 'pre_tool_use' | 'post_tool_use' | 'generate_start' | 'generate_end' | 'session_start' | 'session_end'
  | 'skill_load' | 'skill_unload' | 'pre_prompt' | 'post_response' | 'on_error' | 'pre_context_perception'
  | 'post_context_perception' | 'on_success' | 'pre_memory_recall' | 'post_memory_recall' | 'pre_planning'
  | 'post_planning' | 'pre_reasoning' | 'post_reasoning' | 'on_rate_limit' | 'on_confirmation' | 'intent_detection';

/** Which events of its kind a hook sees; every field given must match. */
export interface HookMatcherObject {
  tool?: string;
  pathPattern?: string;
  commandPattern?: string;
  sessionId?: string;
  skill?: string;
}

export interface HookConfigObject {
  /** Lower runs first; default 100. */
  priority?: number;
  /** Default 30000; a handler that does not answer in time fails. */
  timeoutMs?: number;
  asyncExecution?: boolean;
  maxRetries?: number;
}

/** What a hook handler receives: the event's kind and its record (snake_case keys). */
export interface HookEventObject {
  event_type: HookEventType;
  payload: Record<string, unknown>;
}

/** A hook handler's answer; undefined or null continue. Must be returned synchronously. */
export type HookAnswer =
  | null
  | undefined
  | { action: 'continue'; modified?: unknown }
  | { action: 'block'; reason?: string }
  | { action: 'retry'; delayMs?: number }
  | { action: 'skip' };

/** What a slash command's handler receives besides its argument text. */
export interface CommandContextObject {
  sessionId: string;
  workspace: string;
  model: string;
  historyLen: number;
  totalTokens: number;
  totalCost: number;
  toolNames: string[];
  mcpServers: { name: string; toolCount: number }[];
}

export interface CommandInfo {
  name: string;
  description: string;
  usage?: string;
}

/** A budget check's answer; undefined or null allow. Must be returned synchronously. */
export type BudgetDecisionObject =
  | null
  | undefined
  | { decision: 'allow' }
  | { decision: 'deny'; resource: string; reason: string }
  | { decision: 'soft'; resource: string; consumed: number; limit: number; message?: string };

export interface BudgetGuardHandlers {
  checkBeforeLlm?: (call: { estimatedTokens: number | bigint; sessionId: string }) => BudgetDecisionObject;
  recordAfterLlm?: (report: {
    sessionId: string;
    usage: {
      cacheReadTokens: number | null;
      cacheWriteTokens: number | null;
      completionTokens: number;
      promptTokens: number;
      totalTokens: number;
    };
  }) => unknown;
  checkBeforeTool?: (call: { sessionId: string; toolName: string }) => BudgetDecisionObject;
  /** How long a check waits for its answer; default 5000. A failed or late check denies. */
  timeoutMs?: number;
}

/** A live session; made only by an `Agent`. Releasing the object neither closes nor cancels it. */
export declare class Session {
  private constructor();
  readonly sessionId: string;
  readonly workspace: string;
  /** What session construction warned about, or null. */
  readonly initWarning: string | null;
  readonly tenantId: string | null;
  readonly principal: string | null;
  readonly agentTemplateId: string | null;
  readonly correlationId: string | null;
  /** A copy of the conversation, oldest first. */
  history(): MessageObject[];
  isClosed(): boolean;
  /**
   * Runs one request and resolves when it has ended. A prompt whose first
   * non-blank character is "/" is answered by the session's commands, with no run.
   * Rejects with SESSION_BUSY while another request is in flight.
   */
  send(prompt: string | SessionRequestOptions, history?: MessageObject[] | null): Promise<AgentResult>;
  /** The same as `send`. */
  run(prompt: string | SessionRequestOptions, history?: MessageObject[] | null): Promise<AgentResult>;
  sendRequest(request: SessionRequestOptions): Promise<AgentResult>;
  /** Runs the prompt with its attachments; slash commands are not recognised. */
  sendWithAttachments(prompt: string, attachments: AttachmentObject[], history?: MessageObject[] | null): Promise<AgentResult>;
  /** Starts one request and resolves once it has started; the events then come from the stream. */
  stream(prompt: string | SessionRequestOptions, history?: MessageObject[] | null): Promise<EventStream>;
  streamRequest(request: SessionRequestOptions): Promise<EventStream>;
  streamWithAttachments(prompt: string, attachments: AttachmentObject[], history?: MessageObject[] | null): Promise<EventStream>;
  /** Signals the operation in flight to stop; true when there was one. Blocks only for the signal. */
  cancel(): boolean;
  cancelAsync(): Promise<boolean>;
  /**
   * Cancels, waits up to `settleTimeoutMs` (default 2000) for the session to be idle, then aborts a
   * streamed run's worker and waits up to `abortTimeoutMs` (default 1000). True when idle at the end.
   * Both are read as unsigned 32-bit integers.
   */
  cancelAndSettle(settleTimeoutMs?: number | null, abortTimeoutMs?: number | null): Promise<boolean>;
  /** Stops the named run when it is the current run; false otherwise. */
  cancelRun(runId: string): Promise<boolean>;
  /** Resumes a run from its last loop checkpoint in the session store, as a new run. */
  resumeRun(runId: string): Promise<AgentResult>;
  /** Writes the session to its store; without a store it writes nothing. Rejects with SESSION_BUSY while busy. */
  save(): Promise<void>;
  /** Closes the session for good; a second close does nothing. Blocks up to the 5-second queue drain. */
  close(): void;
  closeAsync(): Promise<void>;
  /** The tools in progress, by start time, then id. */
  activeTools(): Promise<ActiveToolObject[]>;
  /** The run in progress, or null between runs. */
  currentRun(): Promise<RunSnapshotObject | null>;
  /** The retained runs, oldest first. */
  runs(): Promise<RunSnapshotObject[]>;
  runSnapshot(runId: string): Promise<RunSnapshotObject | null>;
  /** The run's retained events, oldest first; [] for an unknown run. */
  runEvents(runId: string): Promise<RunEventObject[]>;
  /**
   * A page of the run's retained events after `afterSequence` (from the first without one), at most
   * `limit` (default 256) of them; null for an unknown run. Rejects "{name} must be a non-negative
   * integer" for a cursor or limit that is not a whole number from 0 to 2^53 - 1.
   */
  runEventPage(runId: string, afterSequence?: number | null, limit?: number | null): Promise<RunEventPage | null>;
  /** This session's delegated tasks that are still running. */
  pendingSubagentTasks(): Promise<SubagentTaskObject[]>;
  /** This session's delegated tasks, by start time. */
  subagentTasks(): Promise<SubagentTaskObject[]>;
  subagentTask(taskId: string): Promise<SubagentTaskObject | null>;
  /** Stops a running delegated task; false when it is unknown or already over. */
  cancelSubagentTask(taskId: string): Promise<boolean>;
  /**
   * Adds a hook, replacing one with the same id (and its handler). A
   * registered handler keeps the event loop alive until the session is
   * dropped or the hook unregistered.
   */
  registerHook(
    hookId: string,
    eventType: HookEventType,
    matcher?: HookMatcherObject | null,
    config?: HookConfigObject | null,
    handler?: ((event: HookEventObject) => HookAnswer) | null,
  ): void;
  /** True when a hook with that id was registered. */
  unregisterHook(hookId: string): boolean;
  hookCount(): number;
  /** Adds or replaces the slash command "/name"; the handler returns the answer text. */
  registerCommand(
    name: string,
    description: string,
    handler: (args: string, context: CommandContextObject) => string,
    timeoutMs?: number | null,
  ): void;
  /** Built-in and registered commands, by name. */
  listCommands(): CommandInfo[];
  /** Sets the budget guard of later runs; without handlers, clears it. */
  setBudgetGuard(handlers?: BudgetGuardHandlers | null): void;
  /**
   * Adds the `dynamic_workflow` tool, which runs a model's program as a
   * durable workflow whose history is kept in ".nyx/workflow" of a local
   * workspace. Throws once the session is closed.
   */
  registerDynamicWorkflowRuntime(): void;
  /**
   * Runs every item through the stages, as delegated child runs, items side
   * by side up to the session's `maxParallelTasks`. A stage answers with the
   * item's next step, or anything else (also a throw, a promise or no answer
   * within `stageTimeoutMs`, default 30000) to end the item's chain, which
   * also ends at a failed step. One entry per item, in item order: the
   * outcome of its last step, or null when none ran. Never rejects.
   */
  pipeline(
    items: unknown[],
    stages: Array<(input: PipelineStageInput) => PipelineStageAnswer | null | undefined>,
    stageTimeoutMs?: number | null,
  ): Promise<Array<StepOutcomeObject | null>>;
  /** Runs the steps side by side; one outcome per step, in step order. */
  parallel(steps: AgentStepSpecObject[], tokenBudget?: null): Promise<StepOutcomeObject[]>;
  /** As above, every child run sharing one token budget (negative counts as 0). */
  parallel(steps: AgentStepSpecObject[], tokenBudget: number): Promise<WorkflowParallelResult>;
  /**
   * Runs the steps side by side, recording each success in the session's
   * store under `workflowId`; a later call with that id runs only the steps
   * not recorded there. Once every step has succeeded the record is deleted.
   * Rejects when the session has no `sessionStore`.
   */
  parallelResumable(steps: AgentStepSpecObject[], workflowId: string): Promise<StepOutcomeObject[]>;
}
// ---- end of Agent, Session and EventStream ----

// ---- Workflows ----

/** One delegated step: a worker agent and its prompt. */
export interface AgentStepSpecObject {
  taskId: string;
  agent: string;
  description: string;
  prompt: string;
  maxSteps?: number;
  parentSessionId?: string;
  /** A JSON Schema the step's final answer must satisfy. */
  outputSchema?: unknown;
}

/** A stage's answer; snake_case names are read when the camelCase one is missing. */
export interface PipelineStageAnswer {
  taskId?: string;
  task_id?: string;
  agent: string;
  prompt: string;
  description?: string;
  maxSteps?: number;
  max_steps?: number;
  parentSessionId?: string;
  parent_session_id?: string;
}

/** A step's outcome in its stored form (snake_case keys). */
export interface StepOutcomeRecord {
  agent: string;
  output: string;
  session_id: string;
  source_anchors?: Array<{ tool: string; url_or_path: string }>;
  structured?: unknown;
  success: boolean;
  task_id: string;
}

/** What a pipeline stage is called with; `previous` is null before the item's first step. */
export interface PipelineStageInput {
  item: unknown;
  previous: StepOutcomeRecord | null;
}

export interface ToolSourceAnchorObject {
  tool: string;
  urlOrPath: string;
}

export interface StepOutcomeObject {
  taskId: string;
  /** The child session that ran the step. */
  sessionId: string;
  agent: string;
  output: string;
  success: boolean;
  /** Present only when the step had an output schema; integers beyond 2^53 - 1 are BigInt. */
  structured?: unknown;
  sourceAnchors: ToolSourceAnchorObject[];
}

export interface WorkflowBudgetObject {
  consumedTokens: number;
  /** Present only when the workflow has a limit. */
  limitTokens?: number;
}

export interface WorkflowParallelResult {
  outcomes: StepOutcomeObject[];
  budget: WorkflowBudgetObject;
}

// ---- Run records and delegated tasks ----

/** The status of a run. */
export type RunStatus = 'created' | 'planning' | 'executing' | 'verifying' | 'completed' | 'failed' | 'cancelled';

/** One run of a session (snake_case keys, as the core keeps them). */
export interface RunSnapshotObject {
  created_at_ms: number;
  /** Events recorded so far, trimmed ones included. */
  event_count: number;
  error?: string;
  /** "run-{}" */
  id: string;
  /** For a resumed run "<resume run={} turn={}>". */
  prompt: string;
  result_text?: string;
  session_id: string;
  status: RunStatus;
  updated_at_ms: number;
}

/** A recorded event of a run. */
export interface RunEventObject {
  metadata: { run_id: string; sequence: number; session_id: string; timestamp_ms: number };
  /** The event without its "type". */
  payload: Record<string, unknown>;
  type: string;
  version: number;
}

/** One page of a run's events. */
export interface RunEventPage {
  events: RunEventObject[];
  /** The oldest retained event's sequence; null when none is retained. */
  firstAvailableSequence: number | null;
  /** The run's event count. */
  latestSequenceExclusive: number;
  /** The cursor for the next page; the given afterSequence (or null) for an empty page. */
  nextAfterSequence: number | null;
  /** Events after the cursor were dropped by retention before they were read. */
  retentionGap: boolean;
  hasMore: boolean;
}

/** A tool call in progress. */
export interface ActiveToolObject {
  id: string;
  name: string;
  started_at_ms: number;
}

/** A task delegated to a worker agent. */
export interface SubagentTaskObject {
  agent: string;
  child_session_id: string;
  description: string;
  finished_ms?: number;
  output?: string;
  parent_session_id: string;
  progress: { metadata: unknown; status: string; timestamp_ms: number }[];
  source_anchors?: { tool: string; url_or_path: string }[];
  started_ms: number;
  status: 'running' | 'completed' | 'failed' | 'cancelled';
  success?: boolean;
  task_id: string;
  updated_ms: number;
}

// ---- end of run records and delegated tasks ----
