// SPDX-License-Identifier: MIT
// ES module door to kylocalserve.js: that file is a classic script (so <script src> works)
// that is also valid module code; importing it runs it once and leaves the global behind.
import './kylocalserve.js';

const api = globalThis.kylocalserve;

export const {
  connect, send, watchFolder, createClient, KylocalserveError, CODES, HOST, PORT_FIRST, PORT_LAST,
  buildCommand, encodeCommand, decodeAnswer, callbackName, createTaskIds, requestUrl, probeOrder,
  likelyCauses, pageEnv, version,
} = api;
export default api;
