// SPDX-License-Identifier: MIT
// Commands out and answers in: JSON, UTF-8, standard base64.
import { KylocalserveError, garbled } from './errors.js';

/** The host's answer codes (`answer.code`). */
export const CODES = Object.freeze({
  OK: 0, BUSY: -1, INVALID_COMMAND: -2, MISSING_FIELD: -3, MONITOR_TIMEOUT: -5, UNKNOWN: -6,
});

// The answers that are plain text, not JSON.
const REFUSALS = {
  'no support req from law-breaker': {
    code: 'refused-peer',
    message: 'the host refused the request ("no support req from law-breaker"): it is the host of another ' +
      'user of this machine, or a proxy sits between the browser and 127.0.0.1',
  },
  'no support HTTP METHOD': {
    code: 'refused-method',
    message: 'the host serves GET and POST only ("no support HTTP METHOD")',
  },
  'no support page origin': {
    code: 'refused-origin',
    message: 'the page\'s origin is not allowed by the host ("no support page origin"): it serves only the ' +
      'origins it lists, and no page whose browser sends neither Origin nor Referer',
  },
};

function bytesToBase64(bytes) {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(bin);
}

/**
 * The command object the host expects.
 * @param {string} name the command (`function`)
 * @param {object} [data] its fields; `{}` when left out
 * @param {string} taskId
 */
export function buildCommand(name, data, taskId) {
  return { 'function': name, task_id: taskId, data: data === undefined ? {} : data };
}

/**
 * Command object -> JSON -> UTF-8 -> base64, as the `params` of a request.
 * @param {object} command
 * @returns {string}
 */
export function encodeCommand(command) {
  return bytesToBase64(new TextEncoder().encode(JSON.stringify(command)));
}

// Standard alphabet, padded: the host sends nothing else, so anything looser is garbled.
const BASE64_RE = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

function preview(v) {
  const s = typeof v === 'string' ? v : String(v);
  return JSON.stringify(s.length > 60 ? s.slice(0, 60) + '…' : s);
}

/**
 * Answer base64 -> bytes -> UTF-8 (strict) -> JSON object. Throws `garbled`, or the refusal's own code.
 * @param {string} b64
 * @returns {object}
 */
export function decodeAnswer(b64) {
  if (typeof b64 !== 'string') throw garbled('the callback got ' + typeof b64 + ', not base64 text');
  if (!BASE64_RE.test(b64)) throw garbled('not padded standard base64: ' + preview(b64));
  const bin = atob(b64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch (e) {
    throw garbled('the decoded bytes are not valid UTF-8');
  }
  if (Object.prototype.hasOwnProperty.call(REFUSALS, text)) {
    const r = REFUSALS[text];
    throw KylocalserveError(r.code, r.message, { text });
  }
  let value;
  try {
    value = JSON.parse(text);
  } catch (e) {
    throw garbled('not JSON: ' + preview(text), { text });
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw garbled('JSON but not an object: ' + preview(text), { text });
  }
  return value;
}
