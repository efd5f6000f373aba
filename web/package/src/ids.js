// SPDX-License-Identifier: MIT
// Where the host listens, and the names and ids each request carries.

/** The host's address. */
export const HOST = '127.0.0.1';
/** First port of the host's range. */
export const PORT_FIRST = 10301;
/** Last port of the host's range. */
export const PORT_LAST = 11300;

/** A short random token for the callback names of one client. */
export function randomToken() {
  const c = globalThis.crypto;
  if (c && c.getRandomValues) {
    const a = new Uint32Array(2);
    c.getRandomValues(a);
    return a[0].toString(36) + a[1].toString(36);
  }
  return Math.floor(Math.random() * 0x7fffffff).toString(36);
}

/**
 * The global a call's answer calls: a fresh one per call, so a late answer can never reach another call.
 * @param {string} session
 * @param {number} seq
 */
export function callbackName(session, seq) {
  return '__kylocalserve_' + session + '_' + seq;
}

// The host accepts a watch only when its task id is greater AS TEXT than the last one it
// accepted. Fixed-width decimal of (milliseconds * 1000 + counter) sorts as text the same
// as by number, keeps rising across reloads of the page, and within one page never repeats.
const TASK_ID_WIDTH = 16;

/**
 * A task id source whose ids rise as text and as numbers, across reloads too.
 * @param {() => number} now milliseconds
 * @returns {() => string}
 */
export function createTaskIds(now) {
  let last = 0;
  return function nextTaskId() {
    const v = Math.max(Math.floor(now()) * 1000, last + 1);
    last = v;
    return String(v).padStart(TASK_ID_WIDTH, '0');
  };
}

/**
 * The request URL of a command on a port, JSONP when `cbName` is given.
 * @param {number} port
 * @param {string} b64 the encoded command
 * @param {string} [cbName]
 */
export function requestUrl(port, b64, cbName) {
  return 'http://' + HOST + ':' + port + '/?params=' + encodeURIComponent(b64) +
    (cbName ? '&callback=' + encodeURIComponent(cbName) : '');
}

/**
 * The order in which the search probes: the remembered port first, then the range ascending without it.
 * @param {number} first
 * @param {number} last
 * @param {unknown} [remembered]
 * @returns {number[]}
 */
export function probeOrder(first, last, remembered) {
  const order = [];
  const r = Number(remembered);
  const hasR = Number.isInteger(r) && r >= first && r <= last;
  if (hasR) order.push(r);
  for (let p = first; p <= last; p++) if (!hasR || p !== r) order.push(p);
  return order;
}
