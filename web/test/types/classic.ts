// SPDX-License-Identifier: MIT
/// <reference types="kylocalserve/classic" />
// A page that loads dist/kylocalserve.js with <script src> and uses the global it defines.
async function classicPage(): Promise<string> {
  const { port } = await kylocalserve.connect();
  const a = await kylocalserve.send('is_installed');
  return `${port} ${a.client_version} ${window.kylocalserve.version}`;
}
void classicPage;
export {};
