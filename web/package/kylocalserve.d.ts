// SPDX-License-Identifier: MIT
// Types of kylocalserve's page client: of dist/kylocalserve.js here, of dist/kylocalserve.mjs through
// kylocalserve.d.mts, and of the global that dist/kylocalserve.js defines through classic.d.ts.

/** What a call's error says happened; branch on this, not on the message. */
export type ErrorCode =
  | 'not-a-page'
  | 'not-found'
  | 'local-network-denied'
  | 'local-network-unanswered'
  | 'load-failed'
  | 'timeout'
  | 'stopped'
  | 'busy'
  | 'garbled'
  | 'unexpected-answer'
  | 'refused-peer'
  | 'refused-method'
  | 'refused-origin';

/** Why the browser keeps the page from the local network (on `local-network-denied`). */
export type DeniedReason = 'blocked' | 'insecure-page';

/** A command as the host receives it. */
export interface Command {
  function: string;
  task_id: string;
  data: object;
}

/**
 * A host's answer: its `code` (see {@link CODES}), its message and the command's own fields. Fields
 * that no type names read as `unknown`; `send<T>()` names those of the host's own commands.
 */
export interface Answer {
  code: number;
  error?: string;
  /** The command's task id, echoed. */
  task_id?: string;
  [field: string]: unknown;
}

/** The answer to `is_installed`: the host is there, and of this release. */
export interface InstalledAnswer extends Answer {
  code: 0;
  /** The host's release, e.g. "0.9.8". */
  client_version: string;
  error: 'connect is ok.';
}

/** The answer to `state_service`. */
export interface ServiceStateAnswer extends Answer {
  code: 0;
  data: 'busy';
}

/** The answer to `force_reset_pub`, which the library turns away. */
export interface RefusedAnswer extends Answer {
  code: -2;
  error: 'error, invalid commond.';
}

/** The answers of the commands the library answers itself, by command name. */
export interface LibraryAnswers {
  is_installed: InstalledAnswer;
  state_service: ServiceStateAnswer;
  force_reset_pub: RefusedAnswer;
}

/**
 * The answer to a command of the host's: its fields `T` (what the host answers on success) on top
 * of {@link Answer}. Check `code` before relying on them: a refusal (-2, -3) is an answer too.
 */
export type HostAnswer<T extends object = {}> = Answer & T;

/** Sends one command: the library's own are typed; `send<T>(name)` types a command of the host's. */
export interface Send {
  <N extends keyof LibraryAnswers>(name: N, data?: object, options?: SendOptions): Promise<LibraryAnswers[N]>;
  <T extends object = {}>(name: string, data?: object, options?: SendOptions): Promise<HostAnswer<T>>;
}

/** The error every call rejects with. */
export interface KylocalserveError extends Error {
  name: 'KylocalserveError';
  code: ErrorCode;
  /** The port the failed request went to. */
  port?: number;
  /** The command that failed. */
  command?: Command;
  /** The host's answer, where one came (`busy`, `unexpected-answer`). */
  answer?: Answer;
  /** On `local-network-denied`: the user or a policy blocked it, or the page is not https. */
  reason?: DeniedReason;
  /** The plain-text answer of a refusal, or the text of a garbled answer. */
  text?: string;
  /** On `not-found`: how many ports were probed. */
  probes?: number;
  /** On `local-network-unanswered`: how long the client waited for the user's answer. */
  timeoutMs?: number;
}

/** Makes a {@link KylocalserveError}; with or without `new`. */
export const KylocalserveError: {
  (code: ErrorCode, message: string, extra?: object): KylocalserveError;
  new (code: ErrorCode, message: string, extra?: object): KylocalserveError;
  readonly prototype: KylocalserveError;
};

/** One exchange, as the client reports it to `onExchange`. */
export interface Exchange {
  port: number;
  command: Command;
  answer?: Answer;
  error?: KylocalserveError;
}

/** Options of a search; a client's options, or the ones given to one `connect()`. */
export interface ConnectOptions {
  /** First port probed (10301). */
  firstPort?: number;
  /** Last port probed (11300). */
  lastPort?: number;
  /** Fresh probes in flight at once (16). */
  batchSize?: number;
  /** A probe older than this no longer holds a place in the batch (100 ms). */
  staleMs?: number;
  /** Probes in flight at once, fresh or not (200). */
  maxInFlight?: number;
  /** What a port that accepts and never answers costs (1500 ms). */
  probeTimeoutMs?: number;
  /** Bound of one search of the range (4500 ms). */
  connectTimeoutMs?: number;
  /** How long the remembered port is probed alone (250 ms). */
  headStartMs?: number;
  /** How many of the range's first ports are then probed one at a time (3). */
  leadPorts?: number;
  /** How long each of those is probed alone, unless it fails sooner (50 ms). */
  leadMs?: number;
  /** How long to wait for the user's answer to the browser's local-network prompt (120000 ms). */
  localNetworkTimeoutMs?: number;
  /** Called once when the browser asks its user whether this page may reach the local network. */
  onLocalNetworkPrompt?: () => void;
}

/** What the page reads about itself, to name the likely causes of a failure. */
export interface PageEnv {
  protocol: string;
  hostname: string;
  framed: boolean;
  crossOriginFrame: boolean;
  secure: boolean;
  chromium: boolean;
}

/** The storage the client remembers the host's port in (localStorage by default). */
export interface PortStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** Options of a client. */
export interface ClientOptions extends ConnectOptions {
  /** Bound of one command (20000 ms). */
  timeoutMs?: number;
  /** Bound of one folder-watch round (300000 ms). */
  watchTimeoutMs?: number;
  /** Rounds of a looping watch before it ends with `max-rounds` (100000). */
  maxWatchRounds?: number;
  /** Hears every command sent (not the search's probes). */
  onSend?: (x: { port: number; command: Command }) => void;
  /** Hears every exchange's outcome, and the probe that found the host. */
  onExchange?: (x: Exchange) => void;
  /** Where the port is remembered; null remembers nothing. */
  storage?: PortStorage | null;
  /** The page's own transport: loads `url`, resolves with the callback's argument. */
  load?: (url: string, callbackName: string, timeoutMs: number, signal?: AbortSignal) => Promise<unknown>;
  /** Whether a port answers HTTP at all; null probes with `load` alone. */
  reach?: ((url: string, timeoutMs: number, signal?: AbortSignal) => Promise<void>) | null;
  /** The permissions API to ask (navigator.permissions); null asks nothing. */
  permissions?: Pick<Permissions, 'query'> | null;
  /** Task ids of this client's commands. */
  nextTaskId?: () => string;
  /** The clock of the default task ids, in milliseconds. */
  now?: () => number;
  /** What the page reads about itself. */
  env?: () => PageEnv;
  /** The callback names' session part. */
  session?: string;
}

/** What `connect()` resolves with. */
export interface Connection {
  port: number;
  /** The host's `client_version`: the protocol's, not the host's release. */
  clientVersion: string;
  /** How many ports were probed. */
  probes: number;
  answer: InstalledAnswer;
}

/** Options of one command. */
export interface SendOptions {
  /** The command's task id; a fresh rising one by default. */
  taskId?: string;
  /** Bound of this command. */
  timeoutMs?: number;
}

/** A folder watch's answer: 0, something under the folder changed; -5, no change in about 240 s. */
export interface WatchAnswer extends Answer {
  code: 0 | -5;
  error: 'path content changed' | 'space change monitor time out';
}

/** One folder-watch round's outcome, or the loop's end. */
export interface WatchResult {
  changed: boolean;
  reason: 'changed' | 'timeout' | 'stopped' | 'replaced' | 'max-rounds';
  answer?: WatchAnswer;
  stopped?: boolean;
  rounds?: number;
}

/** Options of a folder watch. */
export interface WatchOptions {
  /** Watch round after round until stopped (implied by onChange). */
  loop?: boolean;
  /** Called with the answer of each round that saw a change. */
  onChange?: (answer: WatchAnswer) => void;
  /** Called with the answer of each round that ended without one. */
  onTimeout?: (answer: WatchAnswer) => void;
  /** Rounds before the loop ends with `max-rounds`. */
  maxRounds?: number;
  /** Bound of one round. */
  timeoutMs?: number;
}

/** A folder watch: a promise of its outcome that can be stopped. */
export interface Watch extends Promise<WatchResult> {
  stop(): void;
}

/** A client with its own options, remembered port and folder watch. */
export interface Client {
  /** Finds the host; the same promise while a search runs. */
  connect(options?: ConnectOptions): Promise<Connection>;
  /** Sends one command, finding the host first if need be. */
  send: Send;
  /** Watches a folder on the host's machine; a newer watch displaces this client's older one. */
  watchFolder(path: string, options?: WatchOptions): Watch;
  /** The host's port once found, else null. */
  readonly port: number | null;
  /** Forgets the port, here and in storage. */
  forgetPort(): void;
}

/** The package's version, its kylocalserve release. */
export const version: string;
/** The host's address, 127.0.0.1. */
export const HOST: string;
/** First port of the host's range, 10301. */
export const PORT_FIRST: number;
/** Last port of the host's range, 11300. */
export const PORT_LAST: number;
/** The host's answer codes. */
export const CODES: Readonly<{
  OK: 0; BUSY: -1; INVALID_COMMAND: -2; MISSING_FIELD: -3; MONITOR_TIMEOUT: -5; UNKNOWN: -6;
}>;

/** A client of its own. */
export function createClient(options?: ClientOptions): Client;
/** Finds the host (the page-wide client's). */
export function connect(options?: ConnectOptions): Promise<Connection>;
/** Sends one command (the page-wide client's): the library's own commands are typed. */
export function send<N extends keyof LibraryAnswers>(name: N, data?: object, options?: SendOptions): Promise<LibraryAnswers[N]>;
/** Sends one command (the page-wide client's): `send<T>(name)` types the answer of a command of the host's. */
export function send<T extends object = {}>(name: string, data?: object, options?: SendOptions): Promise<HostAnswer<T>>;
/** Watches a folder (the page-wide client's). */
export function watchFolder(path: string, options?: WatchOptions): Watch;

/** The command object the host expects. */
export function buildCommand(name: string, data: object | undefined, taskId: string): Command;
/** Command -> JSON -> UTF-8 -> base64. */
export function encodeCommand(command: Command): string;
/** Base64 answer -> object; throws `garbled` or the refusal's code. */
export function decodeAnswer(b64: string): Answer;
/** The global a call's answer calls. */
export function callbackName(session: string, seq: number): string;
/** Task ids that rise as text and as numbers. */
export function createTaskIds(now: () => number): () => string;
/** A command's request URL on a port; JSONP with `callbackName`. */
export function requestUrl(port: number, b64: string, callbackName?: string): string;
/** The search's order: the remembered port first, then the range. */
export function probeOrder(first: number, last: number, remembered?: unknown): number[];
/** The likely causes of a failed load for this page, most specific first. */
export function likelyCauses(env: PageEnv): string[];
/** What the page reads about itself. */
export function pageEnv(root: object): PageEnv;
