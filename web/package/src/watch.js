// SPDX-License-Identifier: MIT
// Folder watches: one long-poll round at a time, looped until stopped; a newer watch displaces the older.
import { KylocalserveError, stoppedError } from './errors.js';
import { CODES, buildCommand } from './codec.js';
import { abortReason, onAbort } from './abort.js';

/**
 * `k`: ensurePort, exchange, nextTaskId, busyError, forgetOnLoadFailure, options, and `active`,
 * the client's current watch. Watches do not wait in the commands' queue: a long poll would hold
 * it for minutes, and the host keeps a watch apart from the command it serves.
 */
export function watchFolder(k, path, wopt) {
  wopt = wopt || {};
  const signal = wopt.signal;
  // Given up before it began: no watch is replaced, nothing sent.
  if (signal && signal.aborted) return Object.assign(Promise.reject(abortReason(signal)), { stop() {} });
  const loop = !!(wopt.loop || wopt.onChange);
  const maxRounds = wopt.maxRounds || k.options.maxWatchRounds;
  const aborter = new AbortController();
  let stopReason = null;
  let finishLoop = null;
  let failLoop = null;
  let rounds = 0;
  let forgetSignal = null;
  if (k.active) k.active.stop('replaced');

  function oneRound() {
    return k.ensurePort(aborter.signal).then((p) => {
      if (stopReason) throw stoppedError();
      rounds++;
      const cmd = buildCommand('path_change_monitor', { target_path: path }, k.nextTaskId());
      return k.exchange(p, cmd, wopt.timeoutMs || k.options.watchTimeoutMs, { signal: aborter.signal });
    }).then((answer) => {
      if (answer.code === CODES.OK) return { changed: true, reason: 'changed', answer };
      if (answer.code === CODES.MONITOR_TIMEOUT) return { changed: false, reason: 'timeout', answer };
      if (answer.code === CODES.BUSY) throw k.busyError(answer, true);
      throw KylocalserveError('unexpected-answer', 'unexpected answer to a folder watch: ' +
        JSON.stringify(answer), { answer });
    }, k.forgetOnLoadFailure);
  }

  const promise = new Promise((resolve, reject) => {
    finishLoop = resolve;
    failLoop = reject;
    function step() {
      oneRound().then((r) => {
        if (!loop) { resolve(r); return; }
        try {
          if (r.changed) wopt.onChange && wopt.onChange(r.answer);
          else wopt.onTimeout && wopt.onTimeout(r.answer);
        } catch (e) { /* a failing handler must not end the watch */ }
        if (stopReason) return;
        if (rounds >= maxRounds) { stop('max-rounds'); return; }
        step();
      }, (e) => {
        if (stopReason && e.code === 'stopped') return;
        if (k.active === handle) k.active = null;
        reject(e);
      });
    }
    step();
  });

  // Ends the long poll; stop() resolves the watch, the page's signal rejects it with its reason.
  function end(reason) {
    if (stopReason) return false;
    stopReason = reason;
    if (k.active === handle) k.active = null;
    if (forgetSignal) forgetSignal();
    aborter.abort();
    return true;
  }
  function stop(reason) {
    if (end(reason || 'stopped')) finishLoop({ changed: false, reason: stopReason, stopped: true, rounds });
  }
  const handle = { stop };
  k.active = handle;
  forgetSignal = onAbort(signal, () => { if (end('aborted')) failLoop(abortReason(signal)); });
  const after = () => {
    if (forgetSignal) forgetSignal();
    if (k.active === handle) k.active = null;
  };
  promise.then(after, after);
  promise.stop = () => { stop('stopped'); };
  return promise;
}
