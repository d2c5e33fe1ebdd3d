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

// ---- Store, workspace and security providers ----
// Provider objects are descriptions made of plain values: the session options
// read them by property name, never by class, so an instance and a plain
// object with the same properties are read alike. Their fields are accessors
// on the prototype, not own properties: an object spread of an instance loses
// them (its `backend` or `kind` included) and is refused.

/** The S3 configuration an `S3WorkspaceBackend` takes and gives back. */
export interface S3BackendConfigInit {
  /** Endpoint override; the service's standard endpoint when absent. */
  endpoint?: string;
  /** Region; "us-east-1" when absent. */
  region?: string;
  accessKeyId: string;
  secretAccessKey: string;
  sessionToken?: string;
  bucket: string;
  /** Key prefix of the workspace root; may be empty. */
  prefix: string;
  /** Path-style addressing (needed by most local S3 servers); false when absent. */
  forcePathStyle?: boolean;
  /** Largest object read, in bytes; absent, 0 or negative: 10485760. */
  maxReadBytes?: number;
  /** Offer the search capability; false when absent. */
  searchEnabled?: boolean;
  /** Objects a search visits at most; absent, 0 or negative: 500. */
  maxObjectsScanned?: number;
  /** Bytes searched per object at most; absent, 0 or negative: 1048576. */
  maxGrepBytesPerObject?: number;
  /** Objects searched at once; absent, 0 or negative: 8. */
  searchConcurrency?: number;
}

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
