// SPDX-License-Identifier: MIT
// kylocalserve's page client: finds the host on 127.0.0.1 and exchanges its base64 JSON commands.
import { createClient } from './client.js';

export { KylocalserveError } from './errors.js';
export { CODES, buildCommand, encodeCommand, decodeAnswer } from './codec.js';
export { HOST, PORT_FIRST, PORT_LAST, callbackName, createTaskIds, requestUrl, probeOrder } from './ids.js';
export { likelyCauses, pageEnv } from './causes.js';
export { createClient };

/**
 * The package's version, its kylocalserve release; the build puts web/package/package.json's version
 * here. A host's `client_version` is the protocol's, apart from it.
 */
export const version = __KYLOCALSERVE_VERSION__;

let defaultClient = null;
function client() { return defaultClient || (defaultClient = createClient()); }

/**
 * Finds the host (the page-wide client's `connect`).
 * @param {object} [options] options for this search
 */
export function connect(options) { return client().connect(options); }

/**
 * Sends one command to the host, finding it first if need be (the page-wide client's `send`).
 * @param {string} name
 * @param {object} [data]
 * @param {object} [options]
 */
export function send(name, data, options) { return client().send(name, data, options); }

/**
 * Watches a folder on the host's machine (the page-wide client's `watchFolder`).
 * @param {string} path
 * @param {object} [options]
 */
export function watchFolder(path, options) { return client().watchFolder(path, options); }
