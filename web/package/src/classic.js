// SPDX-License-Identifier: MIT
// The <script src> build: one global, `kylocalserve`. Loading it twice, or next to the module,
// keeps the first instance, so that a page has one page-wide client. Under Node's require() it is
// the module's value only: a library that requires it leaves the process's globals as they were.
import {
  KylocalserveError, CODES, buildCommand, encodeCommand, decodeAnswer, HOST, PORT_FIRST, PORT_LAST, callbackName,
  createTaskIds, requestUrl, probeOrder, likelyCauses, pageEnv, createClient, version, connect, send, watchFolder,
} from './index.js';

const root = globalThis;
// Every name of the module (the package's tests hold the two lists equal).
const client = Object.freeze({
  KylocalserveError, CODES, buildCommand, encodeCommand, decodeAnswer, HOST, PORT_FIRST, PORT_LAST, callbackName,
  createTaskIds, requestUrl, probeOrder, likelyCauses, pageEnv, createClient, version, connect, send, watchFolder,
});
if (typeof module === 'object' && module !== null && typeof module.exports === 'object') module.exports = client;
else if (!(root.kylocalserve && root.kylocalserve.createClient)) root.kylocalserve = client;
