// SPDX-License-Identifier: MIT
// Types of dist/kylocalserve.js, the classic script: `import 'kylocalserve/classic'`, or
// `/// <reference types="kylocalserve/classic" />` in a page that loads it with <script src>,
// declares the global it defines. As a module it is that one object (module.exports), with no
// named exports a module loader could see.
declare global {
  /** The page client, defined by dist/kylocalserve.js loaded with <script src>. */
  var kylocalserve: typeof import('./kylocalserve.js');
}

declare const client: typeof import('./kylocalserve.js');
export = client;
