// SPDX-License-Identifier: MIT
// Script elements carry the answers (the host offers no CORS, so fetch() could send but never read
// them); an abortable no-cors fetch() first tells whether a port answers HTTP at all.
import { KylocalserveError, garbled, stoppedError, timeoutError } from './errors.js';
import { onAbort } from './abort.js';

// A call that gave up leaves a silent stand-in for its callback until its request really
// ends: Chromium still loads and runs a script whose element was removed, so a late answer
// would otherwise throw a ReferenceError into the page. Bounded, should the request hang.
const LATE_ANSWER_GRACE_MS = 300000;

function retireCallback(r, name, el) {
  let grace = null;
  const stand = () => { drop(); };
  function drop() {
    clearTimeout(grace);
    el.onload = el.onerror = null;
    dropCallback(r, name, stand);
  }
  stand.late = true;
  r[name] = stand;
  el.onload = el.onerror = drop;
  grace = setTimeout(drop, LATE_ANSWER_GRACE_MS);
}

function dropCallback(r, name, expected) {
  if (expected && r[name] !== expected) return;
  try { delete r[name]; } catch (e) { r[name] = undefined; }
}

/** `not-a-page`: where no document is (Node.js, a worker), nothing can carry the host's answers. */
export function notAPage() {
  return KylocalserveError('not-a-page', 'the kylocalserve client runs only in a browser page, and there is ' +
    'no document here');
}

/**
 * One script element and one global per call; the element goes when the call ends, and
 * the global with it, or with its request when the call gave up before the answer came.
 */
export function scriptLoad(r, url, name, timeoutMs, signal) {
  return new Promise((resolve, reject) => {
    const doc = r.document;
    const el = doc.createElement('script');
    let done = false;
    let timer = null;
    let forget = null;
    function finish(fn, v, pending) {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (forget) forget();
      el.onload = el.onerror = null;
      if (el.parentNode) el.parentNode.removeChild(el);
      if (pending) retireCallback(r, name, el);
      else dropCallback(r, name);
      fn(v);
    }
    r[name] = (arg) => { finish(resolve, arg); };
    el.onerror = () => { finish(reject, KylocalserveError('load-failed', 'script load failed')); };
    // Runs after the script did; a body that never called back is not this host's answer.
    el.onload = () => { finish(reject, garbled('it ran as a script but did not call back')); };
    timer = setTimeout(() => { finish(reject, timeoutError(timeoutMs), true); }, timeoutMs);
    forget = onAbort(signal, () => { finish(reject, stoppedError(), true); });
    if (done) return;
    el.async = true;
    // A host that lists the pages it serves knows a script load's page only by its Referer: send
    // the origin even where the page's own policy would send none (it sends no more than that).
    el.referrerPolicy = 'origin';
    el.src = url;
    (doc.head || doc.documentElement).appendChild(el);
  });
}

/**
 * Whether anything answers HTTP on the port: resolves when response headers came, rejects with
 * load-failed (nothing listens, or the browser refused) or timeout. An opaque answer is all
 * no-cors gives, and all it takes; the abort on time-out or on `signal` closes the connection.
 */
export function fetchReach(r) {
  return function reach(url, timeoutMs, signal) {
    const ac = new AbortController();
    let why = null;
    const timer = setTimeout(() => { why = 'timeout'; ac.abort(); }, timeoutMs);
    const forget = onAbort(signal, () => { why = why || 'stopped'; ac.abort(); });
    function done() {
      clearTimeout(timer);
      forget();
    }
    return r.fetch(url, { mode: 'no-cors', cache: 'no-store', credentials: 'omit', signal: ac.signal })
      .then(() => { done(); }, () => {
        done();
        if (why === 'timeout') throw timeoutError(timeoutMs);
        if (why === 'stopped') throw stoppedError();
        throw KylocalserveError('load-failed', 'nothing answered');
      });
  };
}
