// SPDX-License-Identifier: MIT
// A page's AbortSignal: what an aborted call rejects with, and waits that end with it.
import { stoppedError } from './errors.js';

/** What a call aborted through `signal` rejects with: the page's reason, or an `AbortError`. */
export function abortReason(signal) {
  return signal.reason !== undefined ? signal.reason : new DOMException('This operation was aborted', 'AbortError');
}

/**
 * Calls `onAbort` once when `signal` aborts (at once if it has); returns the function that stops listening.
 * @param {AbortSignal | undefined} signal
 * @param {() => void} onAbort
 */
export function onAbort(signal, onAbort) {
  if (!signal) return () => {};
  if (signal.aborted) {
    onAbort();
    return () => {};
  }
  signal.addEventListener('abort', onAbort);
  return () => { signal.removeEventListener('abort', onAbort); };
}

/** Resolves after `ms`, or rejects with `stopped` once `signal` aborts. */
export function pause(ms, signal) {
  return new Promise((resolve, reject) => {
    let forget = null;
    const timer = setTimeout(() => { forget(); resolve(); }, ms);
    forget = onAbort(signal, () => { clearTimeout(timer); reject(stoppedError()); });
  });
}
