// SPDX-License-Identifier: MIT
// The npm package: its committed build is fresh and small, its version is the library's, its
// tarball holds exactly what it should, and its types hold for a page author's TypeScript.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { build, describeSizes, CLASSIC_GZIP_BUDGET } from '../tools/build-client.mjs';
import { WEB_DIR, PACKAGE_DIR, scratchProject } from '../testing/scratch-project.mjs';

const require = createRequire(import.meta.url);
const read = (f) => fs.readFileSync(f, 'utf8');

test('the committed build is what src/ builds to, and the classic build stays small', async (t) => {
  const { files, sizes } = await build();
  for (const [rel, text] of Object.entries(files)) {
    assert.ok(read(path.join(PACKAGE_DIR, rel)) === text, `${rel} is stale: run node web/tools/build-client.mjs`);
  }
  for (const line of describeSizes(sizes).split('\n')) t.diagnostic(line);
  const classic = sizes.find((s) => s.file === 'dist/kylocalserve.js');
  assert.ok(classic.gzipped < CLASSIC_GZIP_BUDGET, `${classic.gzipped} bytes gzipped`);
});

test('the package, both builds and the library have one version', async () => {
  const cmake = /project\(kylocalserve VERSION ([0-9.]+)/.exec(read(path.join(WEB_DIR, '..', 'CMakeLists.txt')));
  assert.ok(cmake, 'the project version in CMakeLists.txt');
  const pkg = JSON.parse(read(path.join(PACKAGE_DIR, 'package.json'))).version;
  const classic = require('../package/dist/kylocalserve.js').version;
  const esm = (await import('../package/dist/kylocalserve.mjs')).version;
  assert.deepEqual({ pkg, classic, esm }, { pkg: cmake[1], classic: cmake[1], esm: cmake[1] });
});

test('npm pack holds exactly the builds, the types and the notices; they type-check by name', (t) => {
  const project = scratchProject();
  t.after(project.remove);
  assert.deepEqual(project.files, ['LICENSE', 'README.md', 'dist/kylocalserve.js', 'dist/kylocalserve.mjs',
    'kylocalserve.d.ts', 'package.json']);
  assert.equal(read(path.join(PACKAGE_DIR, 'LICENSE')), read(path.join(WEB_DIR, '..', 'LICENSE')));
  fs.copyFileSync(path.join(WEB_DIR, 'test', 'types', 'usage.ts'), path.join(project.dir, 'usage.ts'));
  const tsc = path.join(WEB_DIR, 'node_modules', 'typescript', 'bin', 'tsc');
  try {
    execFileSync(process.execPath, [tsc, '--strict', '--noEmit', '--target', 'es2020', '--module', 'esnext',
      '--moduleResolution', 'bundler', '--lib', 'es2020,dom', 'usage.ts'], { cwd: project.dir, encoding: 'utf8' });
  } catch (e) {
    assert.fail(`tsc --strict over test/types/usage.ts:\n${e.stdout}${e.stderr}`);
  }
});
