// SPDX-License-Identifier: MIT
// The package has no default export, and its ES module has none at run time either: a default
// import is a type error wherever the ES module is what loads. (From CommonJS, a default import
// is what require() returns, the whole client, and works.)
// @ts-expect-error: no default export
import kylocalserve from 'kylocalserve';
void kylocalserve;
export {};
