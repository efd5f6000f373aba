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
  return Promise.resolve(asked).then(function (s) {
    return s && typeof s.state === 'string' ? s : null;
  }, function () { return null; });
}

/** `local-network-denied`, saying whether the user blocked the site or the page must be https. */
export function deniedError(env) {
  if (!env.secure && env.chromium) {
    return KylocalserveError('local-network-denied',
      'the browser does not let this page reach the kylocalserve host on this device: the page is not a ' +
      'secure context (plain http from a non-local address), and Chrome lets only https pages reach the ' +
      'local network; the page must be served over https', { reason: 'insecure-page' });
  }
  return KylocalserveError('local-network-denied',
    'the browser does not let this page reach the kylocalserve host on this device: access to the local ' +
    'network ("' + PERMISSION_NAME + '") was blocked for this site, by its user or by a policy; allow it again ' +
    'in the site\'s settings (the icon at the left of the address bar, "Local network access"), then reload',
    { reason: 'blocked' });
}

/** `local-network-unanswered`: the browser's question got no answer within `ms`. */
export function unansweredError(ms) {
  return KylocalserveError('local-network-unanswered',
    'the browser asks whether this page may reach devices on the local network, and no answer came within ' +
    Math.round(ms / 1000) + ' s; allow it in the browser\'s prompt and try again (where no prompt shows, ' +
    'no kylocalserve host answered either)', { timeoutMs: ms });
}
