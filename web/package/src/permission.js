// SPDX-License-Identifier: MIT
// The browsers' local-network permission: a page that is not on this machine may reach 127.0.0.1
// only once its user allowed it. Only this name: 'local-network-access' throws in Firefox and
// tracks another state in Chromium.
import { KylocalserveError } from './errors.js';
import { isLocalPage } from './causes.js';

/** The permission's name in both browsers. */
export const PERMISSION_NAME = 'loopback-network';

/**
 * The page's local-network PermissionStatus, or null where none applies: a page on this machine
 * (the browsers ask nothing of it), or a browser without the permission.
 */
export function localNetworkStatus(permissions, env) {
  if (!permissions || typeof permissions.query !== 'function' || isLocalPage(env)) return Promise.resolve(null);
  let asked;
  try {
    asked = permissions.query({ name: PERMISSION_NAME });
  } catch (e) {
    return Promise.resolve(null);
  }
  return Promise.resolve(asked).then((s) => {
    return s && typeof s.state === 'string' ? s : null;
  }, () => { return null; });
}

/** `local-network-denied`, saying whether the user blocked the site or the page must be https. */
export function deniedError(env) {
  if (!env.secure && env.chromium) {
    return KylocalserveError('local-network-denied',
      'the browser keeps this page from the kylocalserve host on this device: Chrome lets no plain-http ' +
      'page from a non-local address reach the local network; the page must be served over https',
      { reason: 'insecure-page' });
  }
  return KylocalserveError('local-network-denied',
    'the browser keeps this page from the kylocalserve host on this device: local network access ("' +
    PERMISSION_NAME + '") was blocked for this site, by its user or a policy; allow it in the site\'s ' +
    'settings (left of the address bar), then reload',
    { reason: 'blocked' });
}

/** `local-network-unanswered`: the browser's question got no answer within `ms`. */
export function unansweredError(ms) {
  return KylocalserveError('local-network-unanswered',
    'the browser asked whether this page may reach the local network, and no answer came within ' +
    Math.round(ms / 1000) + ' s; allow it in its prompt and try again',
    { timeoutMs: ms });
}
