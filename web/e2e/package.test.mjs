// SPDX-License-Identifier: MIT
// A page author's project installs the packed client from its tarball and imports it by name,
// bundled with esbuild and through an import map; both pages find the reference host.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as esbuild from 'esbuild';
import { browserTest } from './browsers.mjs';
import { hostBinary, serveWeb, startHost } from './harness.mjs';
import { scratchProject } from '../testing/scratch-project.mjs';

const APP = `import { connect, version } from 'kylocalserve';
window.found = connect().then((r) => ({ port: r.port, version, clientVersion: r.clientVersion }), (e) => ({ code: e.code, message: e.message }));
`;
const page = (head) => `<!doctype html><meta charset="utf-8"><title>page project</title>${head}\n`;
const PAGES = {
  '/bundled.html': page('<script src="/app.bundle.js"></script>'),
  '/mapped.html': page('<script type="importmap">{"imports": {"kylocalserve": "/node_modules/kylocalserve/dist/kylocalserve.mjs"}}</script>' +
    '<script type="module" src="/app.js"></script>'),
};

browserTest('the packed client, imported by name', async (t, browser) => {
  const project = scratchProject();
  t.after(project.remove);
  fs.writeFileSync(path.join(project.dir, 'app.js'), APP);
  await esbuild.build({ absWorkingDir: project.dir, entryPoints: ['app.js'], bundle: true, format: 'iife',
    platform: 'browser', outfile: 'app.bundle.js', logLevel: 'silent' });
  const site = await serveWeb({ dir: project.dir, pages: PAGES });
  t.after(() => site.close());
  const host = await startHost(hostBinary());
  t.after(() => host.stop());
  const { version } = JSON.parse(fs.readFileSync(path.join(project.dir, 'node_modules', 'kylocalserve', 'package.json'), 'utf8'));
  for (const name of Object.keys(PAGES)) {
    await t.test(name, async () => {
      const p = await browser.newPage();
      try {
        await p.goto(site.url(name));
        const r = await p.waitFor(() => window.found, null, { what: 'the page importing kylocalserve' });
        // The package's version is the release's; the host reports the protocol's own, fixed on the wire.
        assert.deepEqual(r, { port: host.port, version, clientVersion: '0.9.8' }, r.message);
      } finally {
        await p.close();
      }
    });
  }
});
