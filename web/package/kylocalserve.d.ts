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
 * A host's answer of no named shape (the `answer` of an error or of `onExchange`): its `code` (see
 * {@link CODES}), its message, the command's task id, and every other field `unknown`.
 */
export interface Answer {
  code: number;
  error?: string;
  /** The command's task id, echoed. */
  task_id?: string;
  [field: string]: unknown;
}

/** The answer to `is_installed`: the host is there, and of this release. */
export interface InstalledAnswer {
  code: 0;
  /** The host's release, e.g. "0.9.8". */
  client_version: string;
  error: 'connect is ok.';
  task_id?: string;
}

/** The answer to `state_service`. */
export interface ServiceStateAnswer {
  code: 0;
  data: 'busy';
  task_id?: string;
}

/** The answer to `force_reset_pub`, which the library turns away. */
export interface RefusedAnswer {
  code: -2;
  error: 'error, invalid commond.';
  task_id?: string;
}

/** The answers of the commands the library answers itself, by command name. */
export interface LibraryAnswers {
  is_installed: InstalledAnswer;
  state_service: ServiceStateAnswer;
  force_reset_pub: RefusedAnswer;
}

/** The fields of an answer no type names: every one `unknown` until checked. */
export interface UntypedFields {
  [field: string]: unknown;
}

/** A command carried out (code 0): its fields `T`, what the host answers on success. */
export type Success<T extends object = UntypedFields> = { code: 0; error?: string; task_id?: string } & T;

/** A command the host turned away: -2 invalid (unknown name), -3 a required field missing, -6 nothing to answer. */
export interface Refusal {
  code: -2 | -3 | -6;
  error: string;
  task_id?: string;
}

/**
 * The answer to a command of the host's: {@link Success} with its fields `T`, or a {@link Refusal}
 * without them. Narrow on `code` (`a.code === CODES.OK`) to read them.
 */
export type HostAnswer<T extends object = UntypedFields> = Success<T> | Refusal;

/**
 * The host application's own commands, by name, for a page to type by augmenting this interface:
 * each a `data` type (what the command takes) and an `answer` type (its fields on success).
 *
 *     declare module 'kylocalserve' {
 *       interface HostCommands {
 *         set_root_path: { data: { root_path: string }; answer: { root_path: string } };
 *       }
 *     }
 */
// eslint-disable-next-line @typescript-eslint/no-empty-interface
export interface HostCommands {}

/** What a command of {@link HostCommands} takes. */
export type CommandData<C> = C extends { data: infer D } ? D : object;
/** The success fields of a command of {@link HostCommands}. */
export type CommandFields<C> = C extends { answer: infer A } ? (A extends object ? A : {}) : {};

/** Sends the library's commands and those of {@link HostCommands}, and no other name (see {@link Send}). */
export interface StrictSend {
  <N extends keyof LibraryAnswers>(name: N, data?: object, options?: SendOptions): Promise<LibraryAnswers[N]>;
  <N extends keyof HostCommands>(name: N, data?: CommandData<HostCommands[N]>, options?: SendOptions):
    Promise<HostAnswer<CommandFields<HostCommands[N]>>>;
}

/**
 * Sends one command: the library's own and those of {@link HostCommands} are typed by name;
 * `send<T>(name)` types any other. A page that wants a misspelt name caught uses {@link StrictSend}.
 */
export interface Send {
  <N extends keyof LibraryAnswers>(name: N, data?: object, options?: SendOptions): Promise<LibraryAnswers[N]>;
  <N extends keyof HostCommands>(name: N, data?: CommandData<HostCommands[N]>, options?: SendOptions):
    Promise<HostAnswer<CommandFields<HostCommands[N]>>>;
  <T extends object = UntypedFields>(name: string, data?: object, options?: SendOptions): Promise<HostAnswer<T>>;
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

/**
 * Makes a {@link KylocalserveError}; with or without `new`. `instanceof` holds for an error of any
 * copy of the client on the page or in the process (module, classic script, require).
 */
export const KylocalserveError: {
  (code: ErrorCode, message: string, extra?: object): KylocalserveError;
  new (code: ErrorCode, message: string, extra?: object): KylocalserveError;
  readonly prototype: KylocalserveError;
  [Symbol.hasInstance](value: unknown): value is KylocalserveError;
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
  /** @deprecated Ignored: no port is remembered, since the last one may be another user's host by now. */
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

/** The options of one `connect()` call. */
export interface ConnectCallOptions extends ConnectOptions {
  /** Gives the call up: it rejects at once with the signal's reason; the search ends when no caller waits for it. */
  signal?: AbortSignal;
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
  /** Bound of one command, from its call (20000 ms). */
  timeoutMs?: number;
  /** Try a command again while the host is busy with another page's (true). */
  retryBusy?: boolean;
  /** Bound of one folder-watch round (300000 ms). */
  watchTimeoutMs?: number;
  /** Rounds of a looping watch before it ends with `max-rounds` (100000). */
  maxWatchRounds?: number;
  /** Hears every command sent (not the search's probes). */
  onSend?: (x: { port: number; command: Command }) => void;
  /** Hears every exchange's outcome, and the probe that found the host. */
  onExchange?: (x: Exchange) => void;
  /** @deprecated Ignored: no port is remembered. */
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
  /** Bound of this command, from the call: its turn, its tries and their waits included. */
  timeoutMs?: number;
  /** Gives the command up: it rejects at once with the signal's reason, and is never sent if still queued. */
  signal?: AbortSignal;
  /** Try again while the host is busy with another page's command (the client's `retryBusy`, true). */
  retryBusy?: boolean;
  /** The command's task id, the same on every try; a fresh rising one per try by default. */
  taskId?: string;
}

/** A folder watch's answer: 0, something under the folder changed; -5, no change in about 240 s. */
export type WatchAnswer =
  | { code: 0; error: 'path content changed'; task_id?: string }
  | { code: -5; error: 'space change monitor time out'; task_id?: string };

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
  /** Ends the watch and its long poll, as stop() does, but rejects it with the signal's reason. */
  signal?: AbortSignal;
}

/** A folder watch: a promise of its outcome that can be stopped. */
export interface Watch extends Promise<WatchResult> {
  stop(): void;
}

/** A client with its own options, port, command queue and folder watch. */
export interface Client {
  /** Finds the host; every call follows the one search running. */
  connect(options?: ConnectCallOptions): Promise<Connection>;
  /** Sends one command, in its turn, finding the host first if need be. */
  send: Send;
  /** Watches a folder on the host's machine; a newer watch displaces this client's older one. */
  watchFolder(path: string, options?: WatchOptions): Watch;
  /** The host's port once found, else null. */
  readonly port: number | null;
  /** Forgets the port: the next call searches again. */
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
export function connect(options?: ConnectCallOptions): Promise<Connection>;
/** Sends one command (the page-wide client's): see {@link Send}. */
export const send: Send;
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
