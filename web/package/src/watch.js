// SPDX-License-Identifier: MIT
// Folder watches: one long-poll round at a time, looped until stopped; a newer watch displaces the older.
import { KylocalserveError } from './errors.js';
import { CODES, buildCommand } from './codec.js';

/**
 * `k`: ensurePort, exchange, nextTaskId, busyError, forgetOnLoadFailure, options, and `active`,
 * the client's current watch.
 */
export function watchFolder(k, path, wopt) {
  wopt = wopt || {};
  const loop = !!(wopt.loop || wopt.onChange);
  const maxRounds = wopt.maxRounds || k.options.maxWatchRounds;
  const aborter = typeof AbortController === 'function' ? new AbortController() : null;
  let stopReason = null;
  let finishLoop = null;
  let rounds = 0;
  if (k.active) k.active.stop('replaced');

  function oneRound() {
    return k.ensurePort().then(function (p) {
      if (stopReason) throw KylocalserveError('stopped', 'stopped');
      rounds++;
      const cmd = buildCommand('path_change_monitor', { target_path: path }, k.nextTaskId());
      return k.exchange(p, cmd, wopt.timeoutMs || k.options.watchTimeoutMs, { signal: aborter && aborter.signal });
    }).then(function (answer) {
      if (answer.code === CODES.OK) return { changed: true, reason: 'changed', answer };
      if (answer.code === CODES.MONITOR_TIMEOUT) return { changed: false, reason: 'timeout', answer };
      if (answer.code === CODES.BUSY) throw k.busyError(answer, true);
      throw KylocalserveError('unexpected-answer', 'unexpected answer to a folder watch: ' +
        JSON.stringify(answer), { answer });
    }, k.forgetOnLoadFailure);
  }

  const promise = new Promise(function (resolve, reject) {
    finishLoop = resolve;
    function step() {
      oneRound().then(function (r) {
        if (!loop) { resolve(r); return; }
        try {
          if (r.changed) wopt.onChange && wopt.onChange(r.answer);
          else wopt.onTimeout && wopt.onTimeout(r.answer);
        } catch (e) { /* a failing handler must not end the watch */ }
        if (stopReason) return;
        if (rounds >= maxRounds) { stop('max-rounds'); return; }
        step();
      }, function (e) {
        if (stopReason && e.code === 'stopped') return;
        if (k.active === handle) k.active = null;
        reject(e);
      });
    }
    step();
  });

  function stop(reason) {
    if (stopReason) return;
    stopReason = reason || 'stopped';
    if (k.active === handle) k.active = null;
    if (aborter) aborter.abort();
    finishLoop({ changed: false, reason: stopReason, stopped: true, rounds });
  }
  const handle = { stop };
  k.active = handle;
  promise.then(function () { if (k.active === handle) k.active = null; }, function () {});
  promise.stop = function () { stop('stopped'); };
  return promise;
}
