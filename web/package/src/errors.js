// SPDX-License-Identifier: MIT
// The one error type every call rejects with; `code` says what happened, in words a page can branch on.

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
});

/** A `garbled` error: an answer that is not what the host sends. */
export function garbled(why, extra) {
  return KylocalserveError('garbled', 'garbled answer: ' + why, extra);
}
