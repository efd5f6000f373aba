// SPDX-License-Identifier: MIT
// The one error type every call rejects with; `code` says what happened, in words a page can branch on.

// A page may hold two copies of the client (its bundle's module and a widget's classic script;
// `require` and `import` in Node): each copy's errors carry this process-wide mark, and every
// copy's `instanceof` reads it, so that a `catch` needs to know no copy.
const BRAND = Symbol.for('kylocalserve.error');

/**
 * The error every kylocalserve call rejects with. `code` names the case; the other fields depend on it.
 * @param {string} code
 * @param {string} message
 * @param {object} [extra] further fields copied onto the error (port, command, answer, ...)
 * @returns {Error}
 */
export function KylocalserveError(code, message, extra) {
  const e = new Error(message);
  Object.setPrototypeOf(e, KylocalserveError.prototype);
  e.name = 'KylocalserveError';
  e.code = code;
  if (extra) for (const k in extra) e[k] = extra[k];
  return e;
}
KylocalserveError.prototype = Object.create(Error.prototype, {
  constructor: { value: KylocalserveError, writable: true, configurable: true },
  [BRAND]: { value: true },
});
Object.defineProperty(KylocalserveError, Symbol.hasInstance, {
  value: (x) => { return x !== null && (typeof x === 'object' || typeof x === 'function') && x[BRAND] === true; },
});

/** Calls a page's handler; one that throws must not break the call or search that told it. */
export function quietly(fn, x) {
  if (fn) {
    try { fn(x); } catch (e) { /* the page's own fault, not the call's */ }
  }
}

/** `stopped`: the call, or the search or watch it belongs to, was ended before its answer. */
export function stoppedError() {
  return KylocalserveError('stopped', 'stopped');
}

/** `timeout`: no answer within `ms`. */
export function timeoutError(ms) {
  return KylocalserveError('timeout', 'no answer within ' + ms + ' ms');
}

/** A `garbled` error: an answer that is not what the host sends. */
export function garbled(why, extra) {
  return KylocalserveError('garbled', 'garbled answer: ' + why, extra);
}
