// SPDX-License-Identifier: MIT
// The mistakes the package's types catch, and the narrowing they allow; checked with tsc --strict
// under each module resolution beside usage.ts. Each @ts-expect-error line must fail to type-check.
import { send, CODES, createClient, KylocalserveError, type StrictSend } from 'kylocalserve';

// A host's own commands, typed as its manual says.
declare module 'kylocalserve' {
  interface HostCommands {
    set_root_path: { data: { root_path: string }; answer: { root_path: string } };
    get_umid: { answer: { umid: string } };
  }
}

export async function mistakes(): Promise<void> {
  const installed = await send('is_installed');
  // @ts-expect-error: a misspelt field of a library answer
  void installed.client_verison;
  const state = await send('state_service');
  // @ts-expect-error: a misspelt field of a library answer
  void state.dta;
  const c = await createClient().connect();
  // @ts-expect-error: a misspelt field of the connection's answer
  void c.answer.client_verison;
  const w = await createClient().watchFolder('/x');
  // @ts-expect-error: a misspelt field of a watch answer
  void w.answer?.eror;
  if (w.answer && w.answer.code === CODES.MONITOR_TIMEOUT) {
    const e: 'space change monitor time out' = w.answer.error;
    void e;
  }

  const root = await send('set_root_path', { root_path: '/data' });
  // @ts-expect-error: a refusal has no success fields; narrow on code first
  void root.root_path;
  if (root.code === CODES.OK) {
    const folder: string = root.root_path;
    void folder;
  } else {
    const why: string = root.error;
    void why;
  }
  const umid = await send('get_umid');
  if (umid.code === 0) {
    const id: string = umid.umid;
    void id;
  }

  const me = await send<{ account_name: string }>('get_cur_user');
  // @ts-expect-error: send<T>() types T's fields on success only
  void me.account_name;
  if (me.code === CODES.OK) {
    const name: string = me.account_name;
    void name;
  }

  // Only the declared names, with their declared data.
  const strict: StrictSend = send;
  // @ts-expect-error: a misspelt command name
  await strict('get_umdi');
  // @ts-expect-error: a misspelt field of a command's data
  await strict('set_root_path', { root_pth: '/data' });
  await strict('is_installed');

  try {
    await send('log_in', { account_name: 'a' }, { timeoutMs: 2000, retryBusy: false, signal: AbortSignal.timeout(3000) });
  } catch (e) {
    if (!(e instanceof KylocalserveError)) throw e;
    // @ts-expect-error: no such error code
    if (e.code === 'busy-host') return;
  }
  // @ts-expect-error: no such option of a command
  await send('get_umid', {}, { retry: false });
}
