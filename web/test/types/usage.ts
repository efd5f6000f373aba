// SPDX-License-Identifier: MIT
// Uses every export of the package by name, as a page author's TypeScript would; checked with
// tsc --strict under each module resolution (bundler, node16 from ES modules and from CommonJS,
// node10). Each @ts-expect-error line must fail to type-check, or tsc reports it unused.
import {
  connect, send, watchFolder, createClient, KylocalserveError, CODES, HOST, PORT_FIRST, PORT_LAST,
  buildCommand, encodeCommand, decodeAnswer, callbackName, createTaskIds, requestUrl, probeOrder,
  likelyCauses, pageEnv, version,
} from 'kylocalserve';
import type { Client, Connection, ErrorCode, InstalledAnswer, WatchResult } from 'kylocalserve';

const words: Record<ErrorCode, string> = {
  'not-a-page': 'This runs in a browser page only.',
  'not-found': 'Install or start the app.',
  'local-network-denied': 'Allow this site to reach this device.',
  'local-network-unanswered': 'Answer the browser\'s question.',
  'load-failed': '', timeout: '', stopped: '', busy: '', garbled: '', 'unexpected-answer': '',
  'refused-peer': '', 'refused-method': '', 'refused-origin': '',
};

async function page(): Promise<string> {
  const client: Client = createClient({
    localNetworkTimeoutMs: 90000,
    onLocalNetworkPrompt: () => { document.title = 'allow access'; },
    retryBusy: true,
  });
  try {
    const c: Connection = await client.connect({ connectTimeoutMs: 3000, signal: AbortSignal.timeout(5000) });
    const port: number | null = client.port;
    const a = await client.send('get_cur_user', {}, { timeoutMs: 5000, signal: new AbortController().signal });
    const me = await client.send<{ account_name: string }>('get_cur_user');
    const name: string = me.code === CODES.OK ? me.account_name : '';
    const installed: InstalledAnswer = await send('is_installed');
    const release: string = c.answer.client_version + installed.client_version;
    const w = client.watchFolder('/tmp', { onChange: (x) => void (x.code === 0 ? x.error : x.task_id), signal: AbortSignal.timeout(1000) });
    w.stop();
    const r: WatchResult = await w;
    return `${c.clientVersion} ${port} ${a.code === CODES.OK} ${r.reason} ${name} ${release}`;
  } catch (e) {
    if (!(e instanceof KylocalserveError)) throw e;
    if (e.code === 'local-network-denied' && e.reason === 'insecure-page') return 'serve over https';
    return words[e.code];
  }
}

async function untyped(): Promise<unknown> {
  const a = await send('get_cur_user');
  if (a.code !== CODES.OK) return a.error;
  // @ts-expect-error: a field no type names is unknown, not a string
  const name: string = a.account_name;
  return name;
}

const cmd = buildCommand('is_installed', undefined, createTaskIds(Date.now)());
const answer = decodeAnswer(encodeCommand(cmd));
const urls: string[] = probeOrder(PORT_FIRST, PORT_LAST, '10400').map((p) => requestUrl(p, encodeCommand(cmd), callbackName('s', 1)));
const causes: string[] = likelyCauses(pageEnv(window));
const made: KylocalserveError = KylocalserveError('busy', 'try later');
void [page, untyped, answer, urls, causes, made, HOST, version, connect(), send('x'), watchFolder('/tmp').stop()];

// @ts-expect-error: no such option
createClient({ connectTimeout: 3000 });
// @ts-expect-error: the prompt callback takes no arguments it could be handed
createClient({ onLocalNetworkPrompt: (x: string) => x });
// @ts-expect-error: no such error code
const wrong: ErrorCode = 'local-network-blocked';
// @ts-expect-error: a port is a number
requestUrl('10301', 'e30=');
void wrong;
