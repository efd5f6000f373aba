// SPDX-License-Identifier: MIT
// One command as a page calls it: in its turn, one at a time, retried while the host is busy with
// another page's command, bounded from the call, and given up on the page's signal.
import { stoppedError, timeoutError } from './errors.js';
import { CODES, buildCommand } from './codec.js';
import { abortReason, onAbort, pause } from './abort.js';

// The host serves one command at a time and turns the others away with `busy`. Another page's or
// tab's command takes a few milliseconds: try again soon, then less often, each wait drawn at
// random from its upper half so that two pages that collided do not collide again.
const BUSY_FIRST_MS = 15;
const BUSY_MAX_MS = 400;

/** How long to wait before the try after `tries` busy answers. */
export function busyDelay(tries, random) {
  const top = Math.min(BUSY_MAX_MS, BUSY_FIRST_MS * Math.pow(2, tries));
  return top / 2 + random() * top / 2;
}

/** Runs jobs one after another, in the order given; a job is a function returning a promise. */
export function createQueue() {
  let tail = Promise.resolve();
  const after = () => {};
  return function enqueue(job) {
    const turn = tail.then(job);
    tail = turn.then(after, after);
    return turn;
  };
}

/**
 * `k`: options, enqueue, ensurePort(signal, since), exchange, nextTaskId, busyError, forgetOnLoadFailure, random, now.
 * `sopt`: timeoutMs, taskId, retryBusy, signal.
 */
export function sendCommand(k, name, data, sopt) {
  sopt = sopt || {};
  // An aborted signal rejects the call at once, below, and its turn finds it done.
  const signal = sopt.signal;
  const ms = sopt.timeoutMs || k.options.timeoutMs;
  const retry = sopt.retryBusy !== undefined ? sopt.retryBusy : k.options.retryBusy !== false;
  const called = k.now();
  const deadline = called + ms;
  // Ends this call's own work (its search, its load, its wait) whichever way the call ends.
  const mine = new AbortController();
  return new Promise((resolve, reject) => {
    let done = false;
    let busy = null;
    let forget = null;
    const timer = setTimeout(() => {
      finish(reject, busy ? k.busyError(busy, false) : timeoutError(ms));
    }, ms);
    forget = onAbort(signal, () => { finish(reject, abortReason(signal)); });
    function finish(fn, v) {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (forget) forget();
      mine.abort();
      fn(v);
    }
    function attempt(tries) {
      if (done) return null;
      return k.ensurePort(mine.signal, called).then((p) => {
        if (done) return null;
        // A fresh id per try: the host tells one try's answer from another's by it.
        const cmd = buildCommand(name, data, sopt.taskId !== undefined ? sopt.taskId : k.nextTaskId());
        return k.exchange(p, cmd, Math.max(1, deadline - k.now()), { signal: mine.signal }).then((answer) => {
          if (answer.code !== CODES.BUSY) return finish(resolve, answer);
          busy = answer;
          if (!retry) throw k.busyError(answer, false);
          return pause(busyDelay(tries, k.random), mine.signal).then(() => { return attempt(tries + 1); });
        }, k.forgetOnLoadFailure);
      });
    }
    // A call that ended while it waited for its turn (aborted, or out of time) is never sent.
    k.enqueue(() => {
      return Promise.resolve(attempt(0)).then(null, (e) => { finish(reject, e); });
    });
  });
}
