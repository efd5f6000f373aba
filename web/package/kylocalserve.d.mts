// SPDX-License-Identifier: MIT
// Types of dist/kylocalserve.mjs, the ES module: the same names as the classic script's, and no
// default export (a default import is a type error, as it is an error at run time).
export * from './kylocalserve.js';
