// SPDX-License-Identifier: MIT
// The <script src> build: one global, `kylocalserve`. Loading it twice, or next to the module,
// keeps the first instance, so that a page has one page-wide client.
import * as api from './index.js';

const root = globalThis;
if (!(root.kylocalserve && root.kylocalserve.createClient)) root.kylocalserve = Object.freeze(Object.assign({}, api));
